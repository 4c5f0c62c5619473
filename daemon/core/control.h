// One control of the main window as plain data. The rooms write the controls
// they own through references; the window draws them.
#pragma once

#include <cstdint>
#include <string>

namespace zucid {

struct Control {
  std::string text;  // caption or content
  int left = 0, top = 0, width = 0, height = 0;
  bool visible = true;
  bool enabled = true;
  bool read_only = false;
  bool checked = false;
  int tag = 0;
  int position = 0;                // progress bars: 0 to 100
  std::uint32_t color = 0xFFFFFF;  // text colour, 0xRRGGBB
};

}  // namespace zucid
