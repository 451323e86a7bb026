; The Windows installer: orva-vpn-gui.exe in "Program Files\ORVA Lanestrider", with the
; bundled openconnect in its "openconnect" folder and the WebView2 loader beside the
; program when the build gives them; the tunnel service, installed and started by the
; program itself; a Start-menu shortcut; and an uninstaller that undoes all of it.
; Silent with /S (and /D=FOLDER, last on the line, for another folder).
;
; build-installer.sh runs makensis with these defines:
;   VERSION   three numbers, "1.2.2"
;   OUTFILE   the installer to write
;   FILES     an include file (written by build-installer.sh) defining the macros
;             InstallFiles and RemoveFiles: one File line and one Delete line per
;             bundled file, so the uninstaller removes exactly what was installed

; A 64-bit installer for a 64-bit program (it also runs under a Wine without 32-bit
; support).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION must be defined (see build-installer.sh)"
!endif
!ifndef OUTFILE
  !error "OUTFILE must be defined (see build-installer.sh)"
!endif
!ifndef FILES
  !error "FILES must be defined (see build-installer.sh)"
!endif

!include "LogicLib.nsh"
!include "${FILES}"

!define PRODUCT "ORVA Lanestrider"
!define PROGRAM "orva-vpn-gui.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\orva-vpn"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "ORVA"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Runs the installed program with one command word; its output goes to the details
; list. Leaves the exit code (or "error" when it could not be started) on the stack.
!macro RunProgram WORD
  DetailPrint "${PROGRAM} ${WORD}"
  nsExec::ExecToLog '"$INSTDIR\${PROGRAM}" ${WORD}'
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "${PRODUCT}"
  ; A service from an earlier installation runs the program that is about to be
  ; replaced: it is stopped and removed first (a new install-service follows).
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    !insertmacro RunProgram "uninstall-service"
    Pop $0
  ${EndIf}

  SetOutPath "$INSTDIR"
  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "ORVA"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; The service last, from the files now in place.
  !insertmacro RunProgram "install-service"
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "The ${PRODUCT} service could not be installed (exit code $0). \
      The details list shows why; the program stays installed and can be uninstalled." /SD IDOK
    SetErrorLevel 3
    Abort "The service could not be installed."
  ${EndIf}
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  ; Nothing is removed while the service cannot be: its program must stay to stop it.
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    !insertmacro RunProgram "uninstall-service"
    Pop $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONSTOP "The ${PRODUCT} service could not be removed (exit code $0); \
        nothing was uninstalled." /SD IDOK
      SetErrorLevel 3
      Abort "The service could not be removed."
    ${EndIf}
  ${EndIf}

  Delete "${SHORTCUT}"
  !insertmacro RemoveFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
