# Hot kernels compiled once per x86-64 instruction-set level, the one to run
# chosen when the program starts (platform/cpu_target.h, platform/kernel_target.h).

set(LANDMARK_KERNEL_TARGETS "baseline;v2;v3;v4" CACHE STRING
    "x86-64 levels the fast kernels are compiled for (baseline, v2, v3, v4; baseline is always built)")

set(_landmark_all_kernel_targets baseline v2 v3 v4)
set(_landmark_kernel_arch_baseline x86-64)
set(_landmark_kernel_arch_v2 x86-64-v2)
set(_landmark_kernel_arch_v3 x86-64-v3)
set(_landmark_kernel_arch_v4 x86-64-v4)

# The levels to build, in ascending order, and their bit mask for the sources.
set(LANDMARK_KERNEL_TARGET_LIST baseline)
set(LANDMARK_COMPILED_CPU_TARGETS 1)
set(_bit 1)
foreach(target IN LISTS _landmark_all_kernel_targets)
  if(NOT target STREQUAL "baseline" AND target IN_LIST LANDMARK_KERNEL_TARGETS)
    list(APPEND LANDMARK_KERNEL_TARGET_LIST ${target})
    math(EXPR LANDMARK_COMPILED_CPU_TARGETS "${LANDMARK_COMPILED_CPU_TARGETS} | ${_bit}")
  endif()
  math(EXPR _bit "${_bit} * 2")
endforeach()
foreach(target IN LISTS LANDMARK_KERNEL_TARGETS)
  if(NOT target IN_LIST _landmark_all_kernel_targets)
    message(FATAL_ERROR "LANDMARK_KERNEL_TARGETS: unknown level '${target}'")
  endif()
endforeach()

# landmark_add_kernel(LIBRARY SOURCE): compiles SOURCE once per level into
# LIBRARY, each time with -march of that level and its namespace; the baseline
# compilation also holds the dispatching entry points. The per-level object
# libraries are recorded for the test that checks they share no code.
function(landmark_add_kernel library source)
  get_filename_component(stem ${source} NAME_WE)
  foreach(target IN LISTS LANDMARK_KERNEL_TARGET_LIST)
    set(objects ${library}_${stem}_${target})
    add_library(${objects} OBJECT ${source})
    target_include_directories(${objects} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${objects} PRIVATE platform)
    # GCC's note that passing wide vectors changed ABI concerns calls between
    # translation units; the vectors stay inside this one.
    target_compile_options(${objects} PRIVATE
      -march=${_landmark_kernel_arch_${target}} -mtune=generic -Wno-psabi)
    target_compile_definitions(${objects} PRIVATE LANDMARK_KERNEL_NS=kernel_${target})
    if(target STREQUAL "baseline")
      target_compile_definitions(${objects} PRIVATE LANDMARK_KERNEL_DISPATCH=1)
    else()
      set_property(GLOBAL APPEND PROPERTY LANDMARK_KERNEL_OBJECT_LIBRARIES ${objects})
    endif()
    target_sources(${library} PRIVATE $<TARGET_OBJECTS:${objects}>)
  endforeach()
endfunction()
