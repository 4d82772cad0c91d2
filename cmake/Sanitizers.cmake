# Sanitizers apply to all our code. JUCE's modules are built lean (-O1, no debug info): under
# AddressSanitizer/UBSan they stay uninstrumented (the runtime still checks every allocation our
# code touches); under ThreadSanitizer they must be instrumented, or their atomics and locks would
# be invisible and every hand-over through them would look like a race.
if(TAMBREL_SANITIZE)
  # -O1 with line tables only: the sanitizers' own advice, full stack traces with file and line,
  # and about 40 % less compile time than -O2 -g, which keeps a clean CI run on 2 cores short.
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  # GCC's "undefined" leaves float-cast-overflow out; a peer's 1e300 converted to an int is
  # exactly the fault it shows.
  set(_tambrel_sanitizer_list ${TAMBREL_SANITIZE})
  if("undefined" IN_LIST TAMBREL_SANITIZE)
    list(APPEND _tambrel_sanitizer_list float-cast-overflow)
  endif()
  string(REPLACE ";" "," _tambrel_sanitizers "${_tambrel_sanitizer_list}")
  add_compile_options(-fsanitize=${_tambrel_sanitizers} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_tambrel_sanitizers})
  if("undefined" IN_LIST TAMBREL_SANITIZE)
    add_compile_options(-fno-sanitize-recover=undefined,float-cast-overflow)
  endif()
endif()

# tambrel_lean_juce_build(<target> [<optimisation flag>]): -O1 unless given (the test plug-ins'
# copy only needs to load, so it takes -O0).
function(tambrel_lean_juce_build target)
  if(NOT TAMBREL_SANITIZE)
    return()
  endif()
  set(optimisation -O1)
  if(ARGC GREATER 1)
    set(optimisation ${ARGV1})
  endif()
  target_compile_options(${target} PRIVATE ${optimisation} -g0)
  if(NOT "thread" IN_LIST TAMBREL_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# The sanitizer builds spend most of their time parsing JUCE's headers in every file of ours, again
# and again. Under clang they are precompiled once per library (clang's precompiled headers are
# small and quick to load; GCC's saved little here, so the release build goes without).
set(TAMBREL_LOWER_PCH
  <juce_core/juce_core.h>
  <juce_events/juce_events.h>
  <juce_data_structures/juce_data_structures.h>
  <juce_audio_basics/juce_audio_basics.h>
  <juce_audio_devices/juce_audio_devices.h>
  <juce_audio_formats/juce_audio_formats.h>)
set(TAMBREL_GUI_PCH
  ${TAMBREL_LOWER_PCH}
  <juce_gui_basics/juce_gui_basics.h>
  <juce_gui_extra/juce_gui_extra.h>
  <juce_audio_processors/juce_audio_processors.h>
  <juce_audio_utils/juce_audio_utils.h>)
if(TAMBREL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(TAMBREL_PRECOMPILE_HEADERS ON)
else()
  set(TAMBREL_PRECOMPILE_HEADERS OFF)
endif()

# tambrel_precompile_juce(<target> <headers...>)
function(tambrel_precompile_juce target)
  if(TAMBREL_PRECOMPILE_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARGN})
    # Without its build time stamped in, ccache can reuse what was compiled against it.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

# Test files are glue around the code they test: at -O0 they compile in half the time, and the
# sanitizers check them just as closely. The code under test keeps -O1.
function(tambrel_test_file_build target)
  if(TAMBREL_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()
