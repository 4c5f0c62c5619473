#include "updater/ini_info.h"

#include <exception>

#include "platform/ini_file.h"
#include "platform/paths.h"

namespace zucid {

TIniInfo::TIniInfo() : FFileName("Default.Ini"), FFilePath(ExecutableFolder()) {}

bool TIniInfo::ReadSValue(const std::string& IDefault) {
  FReturnValue = IDefault;
  try {
    IniFile file(FFilePath + FFileName);
    if (auto value = file.Read(FIniSection, FIniIdent)) {
      FReturnValue = *value;
      return true;
    }
    // A missing key is created with its default, so the file shows what is used.
    FReturnValue = IDefault;
    FIniValue = IDefault;
    return WriteSValue();
  } catch (const std::exception&) {
    return false;
  }
}

bool TIniInfo::WriteSValue() {
  try {
    // Files it creates keep Korean text on any system code page.
    IniFile file(FFilePath + FFileName, /*unicode_when_created=*/true);
    return file.Write(FIniSection, FIniIdent, FIniValue);
  } catch (const std::exception&) {
    return false;
  }
}

std::string TIniInfo::ReadString(const std::string& ISection, const std::string& IIdent,
                                 const std::string& IValue) {
  FIniSection = ISection;
  FIniIdent = IIdent;
  ReadSValue(IValue);
  return FReturnValue;
}

bool TIniInfo::WriteString(const std::string& ISection, const std::string& IIdent,
                           const std::string& IValue) {
  FIniSection = ISection;
  FIniIdent = IIdent;
  FIniValue = IValue;
  return WriteSValue();
}

}  // namespace zucid
