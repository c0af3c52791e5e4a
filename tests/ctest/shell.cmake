# Tests of the desktop shell's logic (no display needed).
if(TARGET quillmere_shell_logic)
  file(GLOB QM_SHELL_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/tests/*_test.cpp)
  add_executable(qm_shell_tests ${QM_SHELL_TESTS})
  target_compile_options(qm_shell_tests PRIVATE ${QM_WARNINGS})
  target_link_libraries(qm_shell_tests PRIVATE quillmere_shell_logic qm_test_support)
  gtest_discover_tests(qm_shell_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endif()

# The file manager's D-Bus call and the notifications need a session bus of their own.
if(TARGET qm_shell_tests)
  find_program(QM_DBUS_RUN_SESSION dbus-run-session)
  if(QM_DBUS_RUN_SESSION)
    add_test(NAME file_manager_bus
      COMMAND ${QM_DBUS_RUN_SESSION} -- $<TARGET_FILE:qm_shell_tests> --gtest_filter=FileManagerBus.*)
    set_tests_properties(file_manager_bus PROPERTIES LABELS unit TIMEOUT 60)
    add_test(NAME notifications_bus
      COMMAND ${QM_DBUS_RUN_SESSION} -- $<TARGET_FILE:qm_shell_tests> --gtest_filter=NotificationsBus.*)
    set_tests_properties(notifications_bus PROPERTIES LABELS unit TIMEOUT 60)
  endif()
endif()

# The panic hotkey needs an X server and the session-lock signal a session bus.
if(TARGET qm_shell_tests)
  find_program(QM_XVFB_RUN xvfb-run)
  find_program(QM_XDOTOOL xdotool)
  if(QM_DBUS_RUN_SESSION AND QM_XVFB_RUN AND QM_XDOTOOL)
    add_test(NAME panic_hotkey_x11
      COMMAND ${QM_XVFB_RUN} -a ${QM_DBUS_RUN_SESSION} -- $<TARGET_FILE:qm_shell_tests>
              --gtest_filter=PanicHotkey.*)
    # One X server at a time: two "xvfb-run -a" started together can pick the
    # same display, and two hotkey grabbers on one server take each other's keys.
    set_tests_properties(panic_hotkey_x11 PROPERTIES LABELS unit TIMEOUT 120 RESOURCE_LOCK x_server)
  endif()
endif()
