; The per-user Windows installer of the host: no administrator rights, everything under the
; user's own profile and HKCU. Made by installer/windows/build-setup.sh, which passes VERSION,
; FILE_VERSION (four numbers), SOURCE_DIR (the program and the DLLs beside it) and OUTFILE.
;
; Command line:  /S        NSIS's silent mode: no window at all
;                /PASSIVE  the progress window only; asks nothing and closes itself
;                /WAITPID=n  first wait (2 minutes at most) for process n to end; the host
;                          passes its own id when it starts an update as it exits
; The uninstaller: /S, and /PURGE to remove the settings and data in a silent uninstall too.
;
; Exit codes: 0 done, 1 cancelled by the user, 2 failed (a file could not be written),
; 3 no WebView2 runtime, 4 Corvanta kept running, 5 another setup of Corvanta is running,
; 6 no Visual C++ runtime (libsodium.dll, as shipped, needs VCRUNTIME140.dll).

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!macro Required name
  !ifndef ${name}
    !error "${name} is not defined: make the installer with build-setup.sh"
  !endif
!macroend
!insertmacro Required VERSION
!insertmacro Required FILE_VERSION
!insertmacro Required SOURCE_DIR
!insertmacro Required OUTFILE
!insertmacro Required PAYLOAD_KB

!define PRODUCT "Corvanta"
!define PUBLISHER "Corvanta"
!define IDENTIFIER "ai.corvanta.client"
!define PROGRAM "corvanta-host.exe"
!define SCHEME_KEY "Software\Classes\${IDENTIFIER}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; The host holds this while it runs (src/platform/windows/single_instance.cpp).
!define INSTANCE_MUTEX "Local\${IDENTIFIER}.instance"
!define SETUP_MUTEX "Local\${IDENTIFIER}.setup"

!define EXIT_FAILED 2
!define EXIT_NO_RUNTIME 3
!define EXIT_RUNNING 4
!define EXIT_OTHER_SETUP 5
!define EXIT_NO_VC_RUNTIME 6

; How long an unattended setup waits: for the process of /WAITPID, then for Corvanta to close.
!define CALLER_WAIT_MS 120000
!define RUNNING_WAIT_SECONDS 60

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; Always the same folder: the upgrade clears it, so it is never one the user picked (/D= is
; not taken).
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show
; A file that cannot be written is handled by the script (Retry/Cancel when someone is there to
; answer, a failure otherwise), never by NSIS's Abort/Retry/Ignore question.
AllowSkipFiles off
SetOverwrite try

VIProductVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

Var Passive
Var WaitPid
; The earlier version's folder, moved aside until the new one is complete; empty when there was
; none.
Var Previous

!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION} for you, in your own \
    user folder; no administrator rights are needed. An installed version is replaced, and \
    your settings are kept.$\r$\n$\r$\nIf ${PRODUCT} is running, close it first.$\r$\n$\r$\n\
    Click Install to start."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

; --- shared by the installer and the uninstaller ---------------------------------------------

; One setup or uninstall at a time; the handle stays open until the process ends.
!macro TakeSetupMutex
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${SETUP_MUTEX}") p .r0 ?e'
  Pop $1
  ${If} $0 P= 0
  ${OrIf} $1 = 183 ; ERROR_ALREADY_EXISTS
    ; Nobody waits at an unattended till: a passive setup only ends.
    ${IfNot} $Passive = 1
      MessageBox MB_OK|MB_ICONSTOP "Another setup of ${PRODUCT} is running. Wait until it has \
          finished, then try again." /SD IDOK
    ${EndIf}
    SetErrorLevel ${EXIT_OTHER_SETUP}
    Quit
  ${EndIf}
!macroend

; $0 = 1 when Corvanta runs: its instance mutex exists, or one of its files in $INSTDIR cannot
; be opened for writing by anyone else (the program's image and DLLs while a process uses
; them, whether or not it still holds the mutex as it exits).
!macro CorvantaRunning un
  Function ${un}CorvantaRunning
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $0 0
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r1'
    ${If} $1 P<> 0
      System::Call 'kernel32::CloseHandle(p r1)'
      StrCpy $0 1
    ${Else}
      FindFirst $1 $2 "$INSTDIR\*.*"
      ${DoUntil} $2 == ""
        ${If} $2 != "."
        ${AndIf} $2 != ".."
        ${AndIfNot} ${FileExists} "$INSTDIR\$2\*.*"
          ; GENERIC_WRITE, no sharing, OPEN_EXISTING: fails with a sharing violation (32) while
          ; the file is in use.
          System::Call 'kernel32::CreateFileW(w "$INSTDIR\$2", i 0x40000000, i 0, p 0, i 3, \
              i 0, p 0) p .r3 ?e'
          Pop $4
          ${If} $3 P= -1
            ${If} $4 = 32
              StrCpy $0 1
              ${Break}
            ${EndIf}
          ${Else}
            System::Call 'kernel32::CloseHandle(p r3)'
          ${EndIf}
        ${EndIf}
        FindNext $1 $2
      ${Loop}
      FindClose $1
    ${EndIf}
    Pop $4
    Pop $3
    Pop $2
    Pop $1
  FunctionEnd
!macroend
!insertmacro CorvantaRunning ""
!insertmacro CorvantaRunning "un."

; Waits until Corvanta is no longer running. Someone at the screen is asked to close it
; (Retry/Cancel); an unattended run waits RUNNING_WAIT_SECONDS, then gives up with
; EXIT_RUNNING so that no file of a running program is ever replaced or removed.
!macro WaitUntilClosed un action
  Function ${un}WaitUntilClosed
    Push $0
    Push $2
    StrCpy $2 0
    ${Do}
      Call ${un}CorvantaRunning
      ${If} $0 = 0
        ${Break}
      ${EndIf}
      ${If} ${Silent}
      ${OrIf} $Passive = 1
        ${If} $2 = 0
          DetailPrint "Waiting for ${PRODUCT} to close..."
        ${EndIf}
        ${If} $2 >= ${RUNNING_WAIT_SECONDS}
          DetailPrint "${PRODUCT} is still running, so it was not ${action}. Close ${PRODUCT} \
              and run this setup again."
          SetErrorLevel ${EXIT_RUNNING}
          Quit
        ${EndIf}
        Sleep 1000
        IntOp $2 $2 + 1
      ${Else}
        ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running. \
            Close ${PRODUCT}, then choose Retry to continue." IDCANCEL`
          SetErrorLevel ${EXIT_RUNNING}
          Quit
        ${EndIf}
      ${EndIf}
    ${Loop}
    Pop $2
    Pop $0
  FunctionEnd
!macroend

; --- the installer ---------------------------------------------------------------------------

Function SkipWhenPassive
  ${If} $Passive = 1
    Abort
  ${EndIf}
FunctionEnd

!insertmacro WaitUntilClosed "" "updated"

; A non-empty version other than 0.0.0.0 in any of the places the runtime's installers write it.
Function RuntimePresent
  SetRegView 64
  StrCpy $0 0
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 1
  ${EndIf}
  ReadRegStr $1 HKLM "SOFTWARE\${RUNTIME_CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 1
  ${EndIf}
  ReadRegStr $1 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 1
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
  ${GetParameters} $R0
  StrCpy $Passive 0
  ClearErrors
  ${GetOptions} $R0 "/PASSIVE" $R1
  ; Only the option itself: GetOptions also matches a longer word that begins with it.
  ${IfNot} ${Errors}
  ${AndIf} $R1 == ""
    StrCpy $Passive 1
  ${EndIf}
  StrCpy $WaitPid 0
  ClearErrors
  ${GetOptions} $R0 "/WAITPID=" $R1
  ${IfNot} ${Errors}
    IntOp $WaitPid $R1 + 0
  ${EndIf}

  !insertmacro TakeSetupMutex

  Call RuntimePresent
  ${If} $0 = 0
    ${IfNot} $Passive = 1
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, \
          which is not installed on this computer. Install the Evergreen WebView2 Runtime from \
          https://developer.microsoft.com/microsoft-edge/webview2/ and run this setup again." \
          /SD IDOK
    ${EndIf}
    SetErrorLevel ${EXIT_NO_RUNTIME}
    Quit
  ${EndIf}
  ; The signature library ships as it is built for Windows, against the Visual C++ runtime,
  ; which Windows does not always have.
  ${IfNot} ${FileExists} "$SYSDIR\vcruntime140.dll"
    ${IfNot} $Passive = 1
      MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs the Microsoft Visual C++ Redistributable \
          2015-2022 (x64), which is not installed on this computer. Install it from \
          https://aka.ms/vs/17/release/vc_redist.x64.exe and run this setup again." /SD IDOK
    ${EndIf}
    SetErrorLevel ${EXIT_NO_VC_RUNTIME}
    Quit
  ${EndIf}

  ${If} $Passive = 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

; Renames $0 to $1, trying again for ten seconds while something (a scanner, an indexer)
; still holds a file in it; the error flag tells the outcome. (Testing the flag clears it, so
; it is set again for the caller.)
Function RenameHard
  Push $2
  Push $3
  StrCpy $2 0
  StrCpy $3 1
  ${Do}
    ClearErrors
    Rename "$0" "$1"
    ${IfNot} ${Errors}
      StrCpy $3 0
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 >= 10
      ${Break}
    ${EndIf}
    Sleep 1000
  ${Loop}
  ClearErrors
  ${If} $3 = 1
    SetErrors
  ${EndIf}
  Pop $3
  Pop $2
FunctionEnd

; A setup that fails before its new version is in place removes what it wrote beside the
; program folder and leaves the earlier version as it was: the till always has a program that
; starts. (It leaves that folder first: a process cannot remove its current folder.)
Function CleanNew
  SetOutPath "$TEMP"
  RMDir /r "$INSTDIR.new"
FunctionEnd

Function FailAndClean
  Call CleanNew
  SetErrorLevel ${EXIT_FAILED}
  Quit
FunctionEnd

; A file NSIS itself could not write (a full disk) ends the setup here.
Function .onInstFailed
  Call CleanNew
FunctionEnd

; Copies one file of the build, asking again or failing when it cannot be written.
!macro InstallFile name
  ${Do}
    ClearErrors
    File "${SOURCE_DIR}\${name}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    ${If} ${Silent}
    ${OrIf} $Passive = 1
      DetailPrint "Could not write $INSTDIR.new\${name}. ${PRODUCT} was not updated: run \
          this setup again."
      Call FailAndClean
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Could not write \
        $INSTDIR.new\${name}. Close any program using this file, then choose Retry." IDCANCEL`
      Call FailAndClean
    ${EndIf}
  ${Loop}
!macroend

Section "${PRODUCT}" SecProgram
  SectionIn RO
  ; The host that started this update ends first: it exits right after starting the setup.
  ${If} $WaitPid <> 0
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $WaitPid) p .r0'
    ${If} $0 P<> 0
      DetailPrint "Waiting for ${PRODUCT} to exit..."
      System::Call 'kernel32::WaitForSingleObject(p r0, i ${CALLER_WAIT_MS}) i .r1'
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
  ${EndIf}
  Call WaitUntilClosed

  ; A setup stopped half-way (the till shut down during an update) may have left the program
  ; folder without a complete version, which always ends with its uninstaller: the complete
  ; one it set aside is put back first. Whatever else is left aside then goes.
  SetOutPath "$TEMP"
  ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
  ${AndIf} ${FileExists} "$INSTDIR.previous\uninstall.exe"
    DetailPrint "Putting back the version an interrupted setup set aside"
    RMDir /r "$INSTDIR"
    StrCpy $0 "$INSTDIR.previous"
    StrCpy $1 "$INSTDIR"
    Call RenameHard
    ${If} ${Errors}
      DetailPrint "Could not put back the earlier version from $INSTDIR.previous. ${PRODUCT} \
          was not updated: close every program using it, then run this setup again."
      SetErrorLevel ${EXIT_FAILED}
      Quit
    ${EndIf}
  ${EndIf}
  RMDir /r "$INSTDIR.new"
  ; Set aside and complete, or not complete at all: either way not needed any more.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
  ${OrIfNot} ${FileExists} "$INSTDIR.previous\uninstall.exe"
    RMDir /r "$INSTDIR.previous"
  ${EndIf}

  ; Room for the new version beside the earlier one, so that no write fails half-way and
  ; leaves a passive setup at an error screen.
  ${GetRoot} "$LOCALAPPDATA" $0
  ${DriveSpace} "$0\" "/D=F /S=K" $1
  IntOp $2 ${PAYLOAD_KB} * 2
  ${If} $1 < $2
    DetailPrint "There is not enough free space on $0 (${PAYLOAD_KB} KB twice over is needed). \
        ${PRODUCT} was not updated: free some space, then run this setup again."
    ${IfNot} ${Silent}
    ${AndIfNot} $Passive = 1
      MessageBox MB_OK|MB_ICONSTOP "There is not enough free space on $0 to install \
          ${PRODUCT}. Free some space, then run this setup again."
    ${EndIf}
    SetErrorLevel ${EXIT_FAILED}
    Quit
  ${EndIf}

  ; The new version is written beside the program folder, its uninstaller last, and only then
  ; swapped in by two renames: a failure or a stop while writing leaves the earlier version
  ; untouched, and none of its files is left beside the new ones.
  SetOutPath "$INSTDIR.new"
  !insertmacro InstallFile "${PROGRAM}"
  !insertmacro InstallFile "WebView2Loader.dll"
  !insertmacro InstallFile "libsodium.dll"
  ClearErrors
  WriteUninstaller "$INSTDIR.new\uninstall.exe"
  ${If} ${Errors}
    DetailPrint "Could not write $INSTDIR.new\uninstall.exe. ${PRODUCT} was not updated: run \
        this setup again."
    Call FailAndClean
  ${EndIf}
  SetOutPath "$TEMP"
  StrCpy $Previous ""
  ${If} ${FileExists} "$INSTDIR\*.*"
    StrCpy $0 "$INSTDIR"
    StrCpy $1 "$INSTDIR.previous"
    Call RenameHard
    ${If} ${Errors}
      DetailPrint "Could not move the earlier version in $INSTDIR aside. ${PRODUCT} was not \
          updated: run this setup again."
      Call FailAndClean
    ${EndIf}
    StrCpy $Previous "$INSTDIR.previous"
  ${EndIf}
  StrCpy $0 "$INSTDIR.new"
  StrCpy $1 "$INSTDIR"
  Call RenameHard
  ${If} ${Errors}
    ${If} $Previous != ""
      StrCpy $0 "$Previous"
      Call RenameHard
      ${If} ${Errors}
        ; Neither version could be moved into place: both are kept, and the next setup puts
        ; the earlier one back first.
        DetailPrint "Could not move either version into $INSTDIR. Close every program using \
            it, then run this setup again."
        SetErrorLevel ${EXIT_FAILED}
        Quit
      ${EndIf}
    ${EndIf}
    DetailPrint "Could not move the new version into $INSTDIR. ${PRODUCT} was not updated: \
        run this setup again."
    Call FailAndClean
  ${EndIf}

  ; The program's working folder is its data folder, never the program folder: a process
  ; started there would keep the next upgrade from moving the folder.
  CreateDirectory "$LOCALAPPDATA\${IDENTIFIER}"
  SetOutPath "$LOCALAPPDATA\${IDENTIFIER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  ; The sign-in links: the system starts the program with the link as its argument, and a
  ; running host takes it over from that start.
  DeleteRegKey HKCU "${SCHEME_KEY}"
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT} sign-in link"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" "$\"$INSTDIR\${PROGRAM}$\",0"
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" "$\"$INSTDIR\${PROGRAM}$\" $\"%1$\""

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  ${If} $Previous != ""
    RMDir /r "$Previous"
  ${EndIf}
SectionEnd

; --- the uninstaller -------------------------------------------------------------------------

!insertmacro WaitUntilClosed "un." "removed"


Section "un.${PRODUCT}" SecUninstallProgram
  SectionIn RO
  Call un.WaitUntilClosed
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${SCHEME_KEY}"
  ; The folder as a whole only when it is the installer's own: an uninstaller copied elsewhere
  ; removes just the files it knows.
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\libsodium.dll"
  Delete "$INSTDIR\uninstall.exe"
  ${If} "$INSTDIR" == "$LOCALAPPDATA\Programs\${PRODUCT}"
    RMDir /r "$INSTDIR"
    RMDir /r "$INSTDIR.previous"
    RMDir /r "$INSTDIR.new"
  ${Else}
    RMDir "$INSTDIR"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless chosen: an uninstall before a reinstall keeps the terminal's settings.
Section /o "un.Settings and data" SecData
  RMDir /r "$APPDATA\${IDENTIFIER}"
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
SectionEnd

Function un.onInit
  SetShellVarContext current
  StrCpy $Passive 0
  !insertmacro TakeSetupMutex
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/PURGE" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 == ""
    !insertmacro SelectSection ${SecData}
  ${EndIf}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecUninstallProgram} "The program, its Start menu entry \
      and its sign-in link registration."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecData} "Your ${PRODUCT} settings and data: the window \
      theme, the web content's storage and downloaded updates."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
