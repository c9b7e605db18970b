; A real installer (ANSI, silent) that calls each export of the plug-in and writes what it left in
; $R0 to a file, one line per call. Built by installer_check.sh.
Unicode false
Name "SetupAid check"
OutFile "${OUT}"
RequestExecutionLevel user
SilentInstall silent
!addplugindir /x86-ansi "${PLUGIN_DIR}"

Section
  FileOpen $9 "${RESULTS}" w

  StrCpy $R0 "unset"
  SetupAid::DoDialog "only" "three" "strings"
  FileWrite $9 "DoDialog=$R0$\r$\n"

  SetupAid::ProgressDialog "0" "Checking" "Calling each export"
  StrCpy $1 $R0
  FileWrite $9 "ProgressDialog=$R0$\r$\n"
  Sleep 800
  SetupAid::ProgressDialog $1 "Checking" "Still calling"
  SetupAid::ProgressDialog $1 "" ""
  FileWrite $9 "ProgressClosed=$R0$\r$\n"
  SetupAid::ProgressDialog "999" "no such" "dialog"
  FileWrite $9 "ProgressUnknown=$R0$\r$\n"

  StrCpy $R0 "unchanged"
  SetupAid::ShutdownLumivale
  FileWrite $9 "ShutdownLumivale=$R0$\r$\n"

  SetupAid::BounceExplorer
  FileWrite $9 "BounceExplorer=$R0$\r$\n"

  StrCpy $R0 "unchanged"
  SetupAid::UploadLogs "Send logs" "No log file exists, so no dialog shows." "Send" "Cancel"
  FileWrite $9 "UploadLogsNoFiles=$R0$\r$\n"
  SetupAid::UploadLogs "Send logs" "Two of four"
  FileWrite $9 "UploadLogsMissing=$R0$\r$\n"

  FileClose $9
SectionEnd
