# The Windows build (cmake/mingw-w64.cmake): the services and the portable core over the
# Windows facilities, and a headless test program of them run through Wine.

# The compiler's own runtime goes into every program and library: nothing beside the host may
# be missing on a till. (Here, not only in the toolchain's initial flags, which a preset's or
# the command line's linker flags replace.)
add_link_options(-static -static-libgcc -static-libstdc++)

# Header-only libraries of the build machine, without the rest of its (Linux) headers.
set(_third_party ${CMAKE_BINARY_DIR}/third_party)
file(MAKE_DIRECTORY ${_third_party})
foreach(_header nlohmann asio asio.hpp tl)
  find_path(_found_${_header} ${_header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _found_${_header})
    message(FATAL_ERROR "${_header} not found in /usr/include (scripts/setup installs it)")
  endif()
  file(CREATE_LINK ${_found_${_header}}/${_header} ${_third_party}/${_header} SYMBOLIC)
endforeach()

# What scripts/windows-deps fetched and cross-built (scripts/setup runs it).
set(CORVANTA_WINDOWS_DEPS ${CMAKE_SOURCE_DIR}/build/windows-deps CACHE PATH
    "The folder scripts/windows-deps fills")
set(_prefix ${CORVANTA_WINDOWS_DEPS}/prefix)
foreach(_built curl brotli)
  if(NOT EXISTS ${_prefix}/.${_built})
    message(FATAL_ERROR "${_built} for Windows is not in ${_prefix} (run scripts/windows-deps)")
  endif()
endforeach()
file(GLOB _sodium_dirs ${CORVANTA_WINDOWS_DEPS}/nuget/libsodium/*)
list(LENGTH _sodium_dirs _sodium_count)
if(NOT _sodium_count EQUAL 1)
  message(FATAL_ERROR "one libsodium package expected in ${CORVANTA_WINDOWS_DEPS}/nuget (run scripts/windows-deps)")
endif()
# The package holds the library's own Windows build and no headers: its interface is the one
# the build machine's headers declare, which it keeps from release to release.
set(CORVANTA_SODIUM_DLL ${_sodium_dirs}/runtimes/win-x64/native/libsodium.dll)
find_path(_sodium_include sodium.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(MAKE_DIRECTORY ${_third_party}/sodium-include)
file(CREATE_LINK ${_sodium_include}/sodium.h ${_third_party}/sodium-include/sodium.h SYMBOLIC)
file(CREATE_LINK ${_sodium_include}/sodium ${_third_party}/sodium-include/sodium SYMBOLIC)
add_library(corvanta_sodium SHARED IMPORTED)
set_target_properties(corvanta_sodium PROPERTIES IMPORTED_LOCATION ${CORVANTA_SODIUM_DLL}
                      IMPORTED_IMPLIB ${CORVANTA_SODIUM_DLL})
target_include_directories(corvanta_sodium SYSTEM INTERFACE ${_third_party}/sodium-include)

add_library(corvanta_curl INTERFACE)
target_include_directories(corvanta_curl SYSTEM INTERFACE ${_prefix}/include)
target_compile_definitions(corvanta_curl INTERFACE CURL_STATICLIB)
target_link_libraries(corvanta_curl INTERFACE ${_prefix}/lib/libcurl.a ws2_32 crypt32 secur32
                      bcrypt advapi32 iphlpapi)
add_library(corvanta_brotli INTERFACE)
target_include_directories(corvanta_brotli SYSTEM INTERFACE ${_prefix}/include)
target_link_libraries(corvanta_brotli INTERFACE ${_prefix}/lib/libbrotlidec-static.a
                      ${_prefix}/lib/libbrotlicommon-static.a)

# The embedding tool runs on the build machine, so it is built with the build machine's
# compiler and its Brotli.
find_program(CORVANTA_BUILD_CXX NAMES c++ g++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(CORVANTA_EMBED_TOOL ${CMAKE_BINARY_DIR}/build-machine/corvanta-embed)
add_custom_command(
  OUTPUT ${CORVANTA_EMBED_TOOL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/build-machine
  COMMAND ${CORVANTA_BUILD_CXX} -std=c++20 -O1 -Wall -Wextra -Werror
          ${CMAKE_SOURCE_DIR}/tools/embed/embed.cpp -lbrotlienc -o ${CORVANTA_EMBED_TOOL}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed/embed.cpp
  COMMENT "Building the embedding tool for the build machine")
include(cmake/embedded_files.cmake)

target_include_directories(corvanta_deps SYSTEM INTERFACE ${_third_party})
target_compile_definitions(corvanta_deps INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX
                           WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

add_library(corvanta_core STATIC
  ${CORVANTA_SERVICE_SOURCES}
  src/commands/app_info.cpp
  src/commands/host_commands.cpp
  src/config/assets.cpp
  src/config/context.cpp
  src/config/remote_capability.cpp
  src/core/url.cpp
  src/host/host_core.cpp
  src/host/host_services.cpp
  src/host/navigation_reports.cpp
  src/host/scheme_content.cpp
  src/navigation/navigation.cpp
  src/offline/health_probe.cpp
  src/offline/load_watchdog.cpp
  src/offline/offline_page.cpp
  src/offline/web_process_recovery.cpp
  src/updater/http_fetch.cpp
  src/updater/install_mode.cpp
  src/updater/manifest.cpp
  src/updater/minisign.cpp
  src/updater/update_checker.cpp
  src/updater/update_task.cpp
  src/updater/version.cpp
  ${CORVANTA_GENERATED_DIR}/embedded_data.cpp
  src/platform/windows/credential_store.cpp
  src/platform/windows/file_lock.cpp
  src/platform/windows/files.cpp
  src/platform/windows/ip_literal.cpp
  src/platform/windows/known_folder_paths.cpp
  src/platform/windows/log_line.cpp
  src/platform/windows/os_error.cpp
  src/platform/windows/platform_name.cpp
  src/platform/windows/secure_memory.cpp
  src/platform/windows/single_instance.cpp
  src/platform/windows/tcp_delivery.cpp
  src/platform/windows/update_install.cpp
  src/platform/windows/wide.cpp
  src/platform/windows/winspool_spooler.cpp)
target_include_directories(corvanta_core PUBLIC src ${CORVANTA_GENERATED_DIR})
target_link_libraries(corvanta_core PUBLIC corvanta_deps corvanta_curl corvanta_brotli corvanta_sodium advapi32 shell32 ole32 uuid winspool ws2_32
                      mswsock PRIVATE corvanta_warnings)

# --- the webview shell and the host program --------------------------------------------------
file(GLOB _webview2_dirs ${CORVANTA_WINDOWS_DEPS}/nuget/microsoft.web.webview2/*)
list(LENGTH _webview2_dirs _webview2_count)
if(NOT _webview2_count EQUAL 1)
  message(FATAL_ERROR "one webview SDK package expected in ${CORVANTA_WINDOWS_DEPS}/nuget (run scripts/windows-deps)")
endif()
set(CORVANTA_WEBVIEW2_SDK ${_webview2_dirs}/build/native)
set(CORVANTA_WEBVIEW2_LOADER ${CORVANTA_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
# The SDK's header asks for EventToken.h, which this compiler's headers spell in lower case.
set(_webview2_shim ${CMAKE_BINARY_DIR}/webview2-shim)
file(WRITE ${_webview2_shim}/EventToken.h "#include <eventtoken.h>\n")
add_library(corvanta_webview2 INTERFACE)
target_include_directories(corvanta_webview2 SYSTEM INTERFACE ${_webview2_shim}
                           ${CORVANTA_WEBVIEW2_SDK}/include)

add_library(corvanta_shell STATIC
  src/shell/bridge.cpp
  src/host/context_thread.cpp
  src/win32/opener.cpp
  src/win32/ui_thread.cpp
  src/shell/ui_thread_check.cpp
  src/win32/webview_shell.cpp)
target_link_libraries(corvanta_shell PUBLIC corvanta_core corvanta_webview2 ole32 shlwapi shell32
                      user32 gdi32 PRIVATE corvanta_warnings)
target_compile_definitions(corvanta_shell PUBLIC $<$<CONFIG:Debug>:CORVANTA_UI_THREAD_CHECKS=1>)
if(CORVANTA_DEVTOOLS)
  target_compile_definitions(corvanta_shell PRIVATE CORVANTA_DEVTOOLS=1)
endif()

# The program's resources, from one resource script: its manifest (DPI awareness, common
# controls, the systems it is written for). The compiler cannot see the manifest behind the
# script, hence the dependency.
enable_language(RC)
add_executable(corvanta-host src/win32/main.cpp src/win32/corvanta-host.rc)
set_source_files_properties(src/win32/corvanta-host.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/src/win32/corvanta-host.manifest)
target_link_libraries(corvanta-host PRIVATE corvanta_shell corvanta_warnings)
# A window program: no console of its own; its standard error is whatever it was given.
target_link_options(corvanta-host PRIVATE -mwindows)
# What the program needs beside it: the engine's loader and the signature library.
add_custom_command(TARGET corvanta-host POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CORVANTA_WEBVIEW2_LOADER} ${CORVANTA_SODIUM_DLL}
          $<TARGET_FILE_DIR:corvanta-host>)

if(CORVANTA_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The portable core's own unit tests, unchanged, beside the Windows services' tests.
  add_executable(corvanta_windows_tests tests/windows/windows_services_test.cpp
    tests/unit/answer_shape_test.cpp
    tests/unit/assets_test.cpp
    tests/unit/context_test.cpp
    tests/unit/host_requests_test.cpp
    tests/unit/log_test.cpp
    tests/unit/navigation_reports_test.cpp
    tests/unit/navigation_test.cpp
    tests/unit/offline_page_test.cpp
    tests/unit/update_release_test.cpp
    tests/unit/url_test.cpp
    tests/windows/updates/windows_updates_test.cpp)
  target_include_directories(corvanta_windows_tests PRIVATE tests/support ${CORVANTA_TEST_KEY_DIR})
  target_compile_options(corvanta_windows_tests PRIVATE -Wno-missing-field-initializers)
  target_link_libraries(corvanta_windows_tests PRIVATE corvanta_core GTest::gtest_main corvanta_warnings
                        ${_prefix}/lib/libbrotlienc-static.a ${_prefix}/lib/libbrotlicommon-static.a)
  # The simulated engine the host's tests run against: our own WebView2Loader.dll, in a
  # folder of its own so that it never sits beside the program in place of the SDK's.
  set(_stub_interfaces ICoreWebView2Environment ICoreWebView2Environment5 ICoreWebView2Controller2
      ICoreWebView2_22 ICoreWebView2Settings ICoreWebView2NavigationStartingEventArgs
      ICoreWebView2ContentLoadingEventArgs ICoreWebView2NavigationCompletedEventArgs2
      ICoreWebView2DownloadStartingEventArgs ICoreWebView2DownloadOperation
      ICoreWebView2LaunchingExternalUriSchemeEventArgs
      ICoreWebView2WebMessageReceivedEventArgs ICoreWebView2WebResourceRequestedEventArgs
      ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
      ICoreWebView2ProcessFailedEventArgs2 ICoreWebView2NewWindowRequestedEventArgs
      ICoreWebView2FrameCreatedEventArgs ICoreWebView2Frame2
      ICoreWebView2BrowserProcessExitedEventArgs ICoreWebView2FrameInfoCollection
      ICoreWebView2FrameInfoCollectionIterator ICoreWebView2FrameInfo)
  set(_stubs ${CMAKE_BINARY_DIR}/simulated-engine-stubs/stubs.hpp)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(
    OUTPUT ${_stubs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/simulated-engine-stubs
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/engine/make_stubs.py
            ${CORVANTA_WEBVIEW2_SDK}/include/WebView2.h ${_stubs} ${_stub_interfaces}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows/engine/make_stubs.py
            ${CORVANTA_WEBVIEW2_SDK}/include/WebView2.h
    COMMENT "Writing the simulated engine's interface stubs")
  add_library(corvanta_simulated_engine SHARED tests/windows/engine/simulated_engine.cpp ${_stubs})
  target_include_directories(corvanta_simulated_engine PRIVATE ${CMAKE_BINARY_DIR}/simulated-engine-stubs)
  target_link_libraries(corvanta_simulated_engine PRIVATE corvanta_webview2 ole32 shlwapi user32)
  # The stubs name every parameter of the interfaces and use none of them.
  target_compile_options(corvanta_simulated_engine PRIVATE -Wall -Wextra -Wno-unused-parameter
                         $<$<BOOL:${CORVANTA_WERROR}>:-Werror>)
  target_link_options(corvanta_simulated_engine PRIVATE -static -static-libgcc -static-libstdc++)
  set_target_properties(corvanta_simulated_engine PROPERTIES
    OUTPUT_NAME WebView2Loader PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/simulated-engine
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/simulated-engine
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/simulated-engine)

  add_custom_command(TARGET corvanta_windows_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CORVANTA_SODIUM_DLL} $<TARGET_FILE_DIR:corvanta_windows_tests>)

  # The updater's tests: packages signed with the build's own key (CORVANTA_TEST_UPDATER_KEY)
  # by the real minisign tool: a stand-in installer, and a file that is no program. Each
  # signature also as the base64 text a manifest carries.
  if(NOT CORVANTA_TEST_UPDATER_KEY)
    message(FATAL_ERROR "the Windows tests need CORVANTA_TEST_UPDATER_KEY (the windows preset sets it)")
  endif()
  set(_update_key_dir ${CORVANTA_TEST_KEY_DIR})
  add_executable(corvanta_recording_setup tests/windows/updates/recording_setup.cpp)
  target_link_libraries(corvanta_recording_setup PRIVATE shell32)
  target_link_options(corvanta_recording_setup PRIVATE -static -static-libgcc -static-libstdc++)
  set(_update_site ${CMAKE_BINARY_DIR}/update-site)
  add_custom_command(
    OUTPUT ${_update_site}/recording-setup.exe.sig64 ${_update_site}/not-a-program.exe.sig64
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_update_site}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:corvanta_recording_setup> ${_update_site}/recording-setup.exe
    COMMAND ${CMAKE_COMMAND} -E echo "not a program" > ${_update_site}/not-a-program.exe
    COMMAND ${CMAKE_SOURCE_DIR}/tools/sign-package ${_update_key_dir}/test.key
            recording-setup.exe not-a-program.exe
    WORKING_DIRECTORY ${_update_site}
    DEPENDS corvanta_recording_setup ${_update_key_dir}/test.key
            ${CMAKE_SOURCE_DIR}/tools/sign-package
    COMMENT "Signing the updater tests' packages")
  add_custom_target(corvanta_update_site ALL DEPENDS ${_update_site}/recording-setup.exe.sig64
                    ${_update_site}/not-a-program.exe.sig64)
  # Run under Wine by tests/windows/run.sh, which makes the prefix and the spooler it needs.
endif()

# --- the installer ---------------------------------------------------------------------------
# The per-user setup program (installer/windows) from the host and the DLLs beside it, made by
# the same script the installer's tests use.
find_program(CORVANTA_MAKENSIS makensis NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(CORVANTA_SETUP ${CMAKE_BINARY_DIR}/corvanta-host-${PROJECT_VERSION}-setup.exe)
# What it ships is copied from where each file comes from, so a changed library is never
# left out for an older copy beside the program.
set(_setup_files ${CMAKE_BINARY_DIR}/setup-files)
add_custom_command(
  OUTPUT ${CORVANTA_SETUP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_setup_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_setup_files}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:corvanta-host> ${CORVANTA_WEBVIEW2_LOADER}
          ${CORVANTA_SODIUM_DLL} ${_setup_files}
  COMMAND ${CMAKE_COMMAND} -E env MAKENSIS=${CORVANTA_MAKENSIS}
          ${CMAKE_SOURCE_DIR}/installer/windows/build-setup.sh ${PROJECT_VERSION}
          ${_setup_files} ${CORVANTA_SETUP}
  DEPENDS corvanta-host ${CORVANTA_WEBVIEW2_LOADER} ${CORVANTA_SODIUM_DLL}
          ${CMAKE_SOURCE_DIR}/installer/windows/corvanta.nsi
          ${CMAKE_SOURCE_DIR}/installer/windows/build-setup.sh
  COMMENT "Making the installer corvanta-host-${PROJECT_VERSION}-setup.exe")
add_custom_target(corvanta_setup ALL DEPENDS ${CORVANTA_SETUP})

# Its signature, which the update manifest carries (FILE.minisig and its base64, FILE.sig64),
# checked against the key the host trusts: a release signed with any other key would leave
# every till unable to update. A test build signs with its own key.
set(CORVANTA_SIGNING_KEY "" CACHE FILEPATH
    "The minisign secret key that signs the installer (a release; a key with a password asks for it)")
option(CORVANTA_REQUIRE_SIGNED_SETUP "Fail to configure without CORVANTA_SIGNING_KEY (releases)" OFF)
set(_signing_key "${CORVANTA_SIGNING_KEY}")
if(CORVANTA_REQUIRE_SIGNED_SETUP AND CORVANTA_TEST_UPDATER_KEY)
  message(FATAL_ERROR "a release never trusts the test key: turn CORVANTA_TEST_UPDATER_KEY off")
endif()
if(NOT _signing_key AND CORVANTA_TEST_UPDATER_KEY)
  set(_signing_key ${CORVANTA_TEST_KEY_DIR}/test.key)
endif()
if(_signing_key)
  add_custom_command(
    OUTPUT ${CORVANTA_SETUP}.minisig ${CORVANTA_SETUP}.sig64
    COMMAND ${CMAKE_COMMAND} -E env CORVANTA_TRUSTED_KEY=${CORVANTA_UPDATER_PUBKEY}
            ${CMAKE_SOURCE_DIR}/tools/sign-package ${_signing_key} ${CORVANTA_SETUP}
    DEPENDS ${CORVANTA_SETUP} ${_signing_key} ${CMAKE_SOURCE_DIR}/tools/sign-package
    USES_TERMINAL
    COMMENT "Signing corvanta-host-${PROJECT_VERSION}-setup.exe")
  add_custom_target(corvanta_setup_signature ALL DEPENDS ${CORVANTA_SETUP}.minisig)
elseif(CORVANTA_REQUIRE_SIGNED_SETUP)
  message(FATAL_ERROR "a release's installer is signed: set CORVANTA_SIGNING_KEY to the minisign "
                      "secret key whose public key CORVANTA_UPDATER_PUBKEY holds")
endif()
# --- end of the installer --------------------------------------------------------------------
