// Raising a control's event through the sink it was given, as the control
// itself would, for the tests of the ActiveX wrappers.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <vector>

#include <gtest/gtest.h>

namespace zucid::testing {

// Invokes `id` on `sink` with `sender` first, then `declared`, which are
// cleared afterwards.
inline void FireEvent(IDispatch* sink, IDispatch* sender, DISPID id,
                      std::vector<VARIANT> declared) {
  ASSERT_NE(sink, nullptr);
  VARIANT from;
  VariantInit(&from);
  from.vt = VT_DISPATCH;
  from.pdispVal = sender;
  declared.insert(declared.begin(), from);
  // DISPPARAMS holds them last first.
  std::vector<VARIANT> reversed(declared.rbegin(), declared.rend());
  DISPPARAMS p = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXPECT_EQ(sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
  for (std::size_t i = 1; i < declared.size(); ++i) VariantClear(&declared[i]);
}

}  // namespace zucid::testing
