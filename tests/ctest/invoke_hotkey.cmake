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
    # With a display every host starts its hotkey thread; these hosts end
    # right after their start, while that thread may still be connecting.
    add_test(NAME HostileDataFolder.UnderAnXServer
      COMMAND ${QM_XVFB_RUN} -a ${QM_DBUS_RUN_SESSION} -- $<TARGET_FILE:qm_integration_tests>
              --gtest_filter=HostileDataFolder.*)
    set_tests_properties(HostileDataFolder.UnderAnXServer PROPERTIES LABELS integration TIMEOUT 300
      RESOURCE_LOCK x_server)
  endif()
endif()
