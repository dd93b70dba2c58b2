# The folders' layers, written once. Each folder names the folders directly below it that it
# may use; everything those reach is allowed as well, nothing else. veldra_library() refuses
# a dependency on a folder not reachable here, and the layering test in CTest
# (scripts/check-layers.py) refuses an #include of one, in the sources and in their tests.
#
#   core                       values, errors, the network-error flag (no Qt)
#   platform -> core           files, locks, processes, paths, INI, call stack (no Qt)
#   transfer -> core           the console transfer program of the SSH update road (libssh, no Qt)
#   office   -> core           the office-suite automation layer (platform/office, no Qt)
#   store    -> platform       the table engine (no Qt)
#   desktop  -> platform       file dialog, shell opener (Qt Widgets/Gui)
#   base     -> store desktop
#   ui       -> base
#   srpt -> ui
#   updater  -> online         (the release check it shares with the program)
#   export   -> ui office
#   online   -> ui transfer    (its tests read the transfer program's script)
#   app      -> srpt export online
#   bench    -> app            (benchmarks may use every folder)
set(VELDRA_LAYERS
  "core:"
  "platform:core"
  "transfer:core"
  "office:core"
  "store:platform"
  "desktop:platform"
  "base:store,desktop"
  "ui:base"
  "srpt:ui"
  "export:ui,office"
  "online:ui,transfer"
  "updater:online"
  "app:srpt,export,online"
  "bench:app,updater")

# Folders in build order (every folder after the ones it may use).
set(VELDRA_FOLDERS core platform transfer store desktop base ui srpt export online updater app)

# _veldra_reachable(<folder> <out-var>): the folders <folder> may use, itself included.
function(_veldra_reachable folder out)
  set(_seen ${folder})
  set(_todo ${folder})
  while(_todo)
    list(POP_FRONT _todo _f)
    foreach(_entry IN LISTS VELDRA_LAYERS)
      if(_entry MATCHES "^${_f}:(.*)$")
        string(REPLACE "," ";" _below "${CMAKE_MATCH_1}")
        foreach(_b IN LISTS _below)
          if(NOT _b IN_LIST _seen)
            list(APPEND _seen ${_b})
            list(APPEND _todo ${_b})
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()
