# The Secret Service test needs a session bus and an unlocked keyring, which
# CI (root, no session, no display) does not have: run it inside its own
# dbus-run-session with a throwaway gnome-keyring.
if(TARGET qm_integration_tests)
  find_program(QM_DBUS_RUN_SESSION dbus-run-session)
  find_program(QM_GNOME_KEYRING_DAEMON gnome-keyring-daemon)
  if(QM_DBUS_RUN_SESSION AND QM_GNOME_KEYRING_DAEMON)
    add_test(NAME secret_service_keyring
      COMMAND ${QM_DBUS_RUN_SESSION} -- ${CMAKE_CURRENT_SOURCE_DIR}/ctest/with_keyring.sh
              $<TARGET_FILE:qm_integration_tests> --gtest_filter=SecretService.*)
    set_tests_properties(secret_service_keyring PROPERTIES LABELS integration TIMEOUT 120)
  else()
    message(WARNING "dbus-run-session or gnome-keyring-daemon missing: the Secret Service test is not registered")
  endif()
endif()
