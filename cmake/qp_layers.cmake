# The layering rule, from the layer list QP_LAYERS (lowest first, one line a
# layer, libraries of one layer independent of each other) and QP_STANDALONE
# (programs of their own over the bottom layer, used by nobody):
#  - a library links and includes only libraries of lower layers;
#  - from another library it includes only that library's public header,
#    <folder>/<folder>.h, and only when its CMake target links that library
#    (so each target names its dependencies);
#  - a standalone library uses the bottom layer alone.
# qp_layers_order fixes the layer of each name; qp_layers_check_links checks
# the CMake targets at configure time and writes the table that the ctest
# test "layering" (cmake/qp_layers_check.cmake) checks the #include lines
# and the built libraries' symbols by (a function of a higher library is
# not reached through a prototype of one's own either).

# QP_SUBSYSTEMS: every name, in build order; QP_LAYER_<name>: its layer
# (0 the bottom; standalone names get -1).
macro(qp_layers_order)
  set(QP_SUBSYSTEMS "")
  set(qp_index 0)
  foreach(qp_line ${QP_LAYERS})
    string(REPLACE " " ";" qp_names "${qp_line}")
    foreach(qp_name ${qp_names})
      set(QP_LAYER_${qp_name} ${qp_index})
      list(APPEND QP_SUBSYSTEMS ${qp_name})
    endforeach()
    math(EXPR qp_index "${qp_index} + 1")
  endforeach()
  foreach(qp_name ${QP_STANDALONE})
    set(QP_LAYER_${qp_name} -1)
    list(APPEND QP_SUBSYSTEMS ${qp_name})
  endforeach()
endmacro()

# Why library `user` may not use library `used`; empty when it may.
function(qp_layers_refusal user used out)
  set(lu ${QP_LAYER_${user}})
  set(ld ${QP_LAYER_${used}})
  set(why "")
  if(ld EQUAL -1)
    set(why "${used} stands alone: no library uses it")
  elseif(lu EQUAL -1)
    if(NOT ld EQUAL 0)
      set(why "${user} stands alone: it uses the bottom layer only")
    endif()
  elseif(ld EQUAL lu)
    set(why "${user} and ${used} share a layer: they are independent of each other")
  elseif(ld GREATER lu)
    set(why "${used} (layer ${ld}) is above ${user} (layer ${lu})")
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

# After every folder is added: each library's direct links must be lower;
# writes ${CMAKE_BINARY_DIR}/qp_layers.txt, one line per built library:
# "name layer link link ...".
function(qp_layers_check_links)
  set(table "")
  set(errors "")
  set(files "")
  foreach(lib ${QP_SUBSYSTEMS})
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(links ${lib} LINK_LIBRARIES)
    set(own "")
    if(links)
      foreach(l ${links})
        if(DEFINED QP_LAYER_${l})
          qp_layers_refusal(${lib} ${l} why)
          if(why)
            string(APPEND errors "  ${lib} links ${l}: ${why}\n")
          endif()
          list(APPEND own ${l})
        endif()
      endforeach()
    endif()
    string(REPLACE ";" " " own "${own}")
    string(APPEND table "${lib} ${QP_LAYER_${lib}} ${own}\n")
    list(APPEND files "${lib}=$<TARGET_FILE:${lib}>")
  endforeach()
  if(errors)
    message(FATAL_ERROR "Layering (QP_LAYERS in CMakeLists.txt): a library links only libraries of lower layers.\n${errors}")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/qp_layers.txt "${table}")
  string(REPLACE ";" "|" files "${files}")
  add_test(NAME layering
    COMMAND ${CMAKE_COMMAND} -DQP_SOURCE=${CMAKE_SOURCE_DIR} -DQP_TABLE=${CMAKE_BINARY_DIR}/qp_layers.txt
            -DQP_NM=${CMAKE_NM} "-DQP_FILES=${files}"
            -P ${CMAKE_SOURCE_DIR}/cmake/qp_layers_check.cmake)
endfunction()
