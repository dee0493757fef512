; Per-user installer of the launcher: no elevation, installs into the user's local application
; data, adds a Start-menu shortcut, an entry in the user's list of installed programs and an
; uninstaller. Built by scripts/package:
;   makensis -DVERSION=1.06 -DSTAGE=<folder holding patchmere.exe> -DOUTFILE=<setup.exe> \
;            [-DICON=<file.ico>] patchmere.nsi
!ifndef VERSION
  !error "define VERSION (-DVERSION=1.06)"
!endif
!ifndef STAGE
  !error "define STAGE, the folder holding patchmere.exe (-DSTAGE=...)"
!endif
!ifndef OUTFILE
  !error "define OUTFILE, the installer to write (-DOUTFILE=...)"
!endif

!define PRODUCT "Patchmere"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SETTINGS_KEY "Software\${PRODUCT}"
!define REPAIR_SHORTCUT "${PRODUCT} - Repair game files"

; A 64-bit installer for a 64-bit program (and wine64 runs it in the smoke test).
Target amd64-unicode
Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\${PRODUCT}"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
!ifdef ICON
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" ""

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "${PRODUCT}"
  ; The launcher updates the folder it is installed in, so that folder must stay the user's own.
  SetOutPath "$INSTDIR"
  File "${STAGE}\patchmere.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\patchmere.exe" "" "$INSTDIR\patchmere.exe" 0 SW_SHOWNORMAL
  ; For a player whose game misbehaves although every file looks current: compares every file's
  ; content with what is published and fetches what differs.
  CreateShortCut "$SMPROGRAMS\${REPAIR_SHORTCUT}.lnk" "$INSTDIR\patchmere.exe" "--repair" "$INSTDIR\patchmere.exe" 0 SW_SHOWNORMAL

  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\patchmere.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${REPAIR_SHORTCUT}.lnk"
  ; What was installed, and the files the launcher keeps beside itself. Game files it downloaded
  ; are listed nowhere the uninstaller can trust, so they stay, and with them the folder.
  Delete "$INSTDIR\patchmere.exe"
  ; What an update of the launcher itself may have left: the old program it renamed aside, a new
  ; one not switched in yet.
  Delete "$INSTDIR\.patchmere.exe.old"
  Delete "$INSTDIR\.patchmere.exe.new"
  Delete "$INSTDIR\connect.ini"
  Delete "$INSTDIR\MASTER1.DAT"
  Delete "$INSTDIR\MASTER2.DAT"
  Delete "$INSTDIR\patchmere.log"
  Delete "$INSTDIR\patchmere.log.1"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd
