; The setup program of Quorvel, built by makensis (the quorvel-setup target): quorvel.exe (marked as
; shipped in a setup program), the WebView2 loader and its licence under
; %LOCALAPPDATA%\Programs\Quorvel for the current user, a Start-menu shortcut, an uninstaller and
; the entry in the list of installed programs.
;   /P       passive: no questions (what the update flow passes)
;   /R       start Quorvel again when done
;   /UPDATE  started by the update flow (nothing differs)
;   /S       NSIS's own silent mode
; Defines: OUTFILE, STAGE (folder of the files), VERSION, VERSION_NUMERIC (a.b.c.0).
Unicode true
Target amd64-unicode
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "Quorvel"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quorvel"
RequestExecutionLevel user
SetCompressor /SOLID lzma
VIProductVersion "${VERSION_NUMERIC}"
VIAddVersionKey "ProductName" "Quorvel"
VIAddVersionKey "CompanyName" "quorvel"
VIAddVersionKey "FileDescription" "Quorvel setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel"

Page instfiles
UninstPage instfiles

Var Relaunch

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/R" $1
  ${IfNot} ${Errors}
    StrCpy $Relaunch 1
  ${EndIf}
FunctionEnd

Section "Quorvel"
  SetOutPath "$INSTDIR"
  ; The program that handed over may take a moment to end: its file is busy until then.
  StrCpy $2 0
  ${DoWhile} $2 < 50
    ClearErrors
    Delete "$INSTDIR\quorvel.exe"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    Sleep 200
    IntOp $2 $2 + 1
  ${Loop}
  File "${STAGE}/quorvel.exe"
  File "${STAGE}/WebView2Loader.dll"
  File "${STAGE}/WebView2Loader-LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Quorvel.lnk" "$INSTDIR\quorvel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quorvel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "quorvel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvel.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} $Relaunch == 1
    Exec '"$INSTDIR\quorvel.exe"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\quorvel.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Quorvel.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
