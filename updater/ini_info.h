// TIniInfo: reads and writes single string values of an ini file. Each
// operation opens the file, does its one read or write and closes it again.
// The updater keeps one (MainConfig) for its error log.
#pragma once

#include <string>

namespace zucid {

enum class TIniCommand { IniRead, IniWrite };

class TIniInfo {
 public:
  // FilePath starts as the running executable's folder, FileName as "Default.Ini".
  TIniInfo();
  virtual ~TIniInfo() = default;

  const std::string& FileName() const { return FFileName; }
  void SetFileName(std::string v) { FFileName = std::move(v); }
  // Folder of the file, ending in the path separator.
  const std::string& FilePath() const { return FFilePath; }
  void SetFilePath(std::string v) { FFilePath = std::move(v); }
  // Kept with the component; no operation acts on it.
  TIniCommand IniCommand() const { return FIniCommand; }
  void SetIniCommand(TIniCommand v) { FIniCommand = v; }
  const std::string& IniSection() const { return FIniSection; }
  void SetIniSection(std::string v) { FIniSection = std::move(v); }
  const std::string& IniIdent() const { return FIniIdent; }
  void SetIniIdent(std::string v) { FIniIdent = std::move(v); }
  const std::string& IniValue() const { return FIniValue; }
  void SetIniValue(std::string v) { FIniValue = std::move(v); }
  const std::string& ReturnValue() const { return FReturnValue; }
  void SetReturnValue(std::string v) { FReturnValue = std::move(v); }

  // Reads IniSection/IniIdent into ReturnValue. A missing key is written with
  // the default and the result is that of the write; false on any error.
  bool ReadSValue(const std::string& IDefault);
  // Writes IniValue to IniSection/IniIdent, creating section and file; false on any error.
  bool WriteSValue();

  std::string ReadString(const std::string& ISection, const std::string& IIdent,
                         const std::string& IValue);
  bool WriteString(const std::string& ISection, const std::string& IIdent,
                   const std::string& IValue);

 private:
  std::string FFileName;
  std::string FFilePath;
  TIniCommand FIniCommand = TIniCommand::IniRead;
  std::string FIniSection;
  std::string FIniIdent;
  std::string FIniValue;
  std::string FReturnValue;
};

}  // namespace zucid
