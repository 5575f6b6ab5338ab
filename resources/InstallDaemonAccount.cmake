# Install step: the daemon's system account "_pavluneprint", as sysusers.d/pavlune.conf describes
# it, for machines where nothing applies that file at install time (no systemd running, or an
# install straight from the build tree). Run by `cmake --install`, included from
# cmake_install.cmake; PAVLUNE_DAEMON_ACCOUNT is set just before.
#
# Staged installs (DESTDIR) and installs by other users change no accounts: a package ships the
# sysusers.d file, and an install into a private prefix has no daemon to run.

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  message(STATUS "Staged install: the account ${PAVLUNE_DAEMON_ACCOUNT} is left to sysusers.d")
  return()
endif()

execute_process(COMMAND id -u OUTPUT_VARIABLE pavlune_installer_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT pavlune_installer_uid STREQUAL "0")
  message(STATUS "Not installing as root: the account ${PAVLUNE_DAEMON_ACCOUNT} is not made")
  return()
endif()

execute_process(COMMAND getent passwd ${PAVLUNE_DAEMON_ACCOUNT}
                RESULT_VARIABLE pavlune_account_missing OUTPUT_QUIET ERROR_QUIET)
if(pavlune_account_missing EQUAL 0)
  message(STATUS "Account ${PAVLUNE_DAEMON_ACCOUNT} exists")
  return()
endif()

# A system account with a group of its own, no home and no login; what the sysusers.d entry makes.
find_program(PAVLUNE_USERADD useradd PATHS /usr/sbin /sbin REQUIRED)
execute_process(
  COMMAND ${PAVLUNE_USERADD} --system --user-group --no-create-home --home-dir /nonexistent
          --shell /usr/sbin/nologin --comment "Pavlune printer daemon" ${PAVLUNE_DAEMON_ACCOUNT}
  RESULT_VARIABLE pavlune_useradd_status)
if(NOT pavlune_useradd_status EQUAL 0)
  message(FATAL_ERROR "useradd could not make the account ${PAVLUNE_DAEMON_ACCOUNT} (status ${pavlune_useradd_status})")
endif()
message(STATUS "Made the system account ${PAVLUNE_DAEMON_ACCOUNT}")
