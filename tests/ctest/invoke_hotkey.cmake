# The headless host's panic hotkey needs an X server.
if(TARGET qm_integration_tests AND TARGET quillmere_shell_logic)
  find_program(QM_XVFB_RUN xvfb-run)
  find_program(QM_XDOTOOL xdotool)
  find_program(QM_DBUS_RUN_SESSION dbus-run-session)
  if(QM_XVFB_RUN AND QM_XDOTOOL AND QM_DBUS_RUN_SESSION)
    add_test(NAME invoke_panic_hotkey_x11
      COMMAND ${QM_XVFB_RUN} -a ${QM_DBUS_RUN_SESSION} -- $<TARGET_FILE:qm_integration_tests>
              --gtest_filter=QmInvoke.PanicHotkeyLocksWhenThereIsADisplay)
    set_tests_properties(invoke_panic_hotkey_x11 PROPERTIES LABELS integration TIMEOUT 120 RESOURCE_LOCK x_server
      ENVIRONMENT QM_TEST_PRIVATE_DISPLAY=1)
  endif()
endif()
