# The updater's image is downloaded by every player with every update, so its own code is
# built for size (bench/own-bytes measures the image by contributor). ui/CMakeLists.txt
# applies this to the updater and to the engine libraries it links, in the win32 build.
#
# Nothing in the updater unwinds: it is built without exceptions or RTTI, and no unwinder is
# linked, so the unwind tables gcc writes by default (.eh_frame, and a base relocation for
# each pointer in them) are never read. Each function goes in a section of its own, so that
# the link keeps only what the program reaches (the format library also holds what only the
# builder calls). Data stays as it is: for PE, gcc gives zero-filled data a section of its
# own in .data, with its zeros in the file (4 KB for the game folder's paths alone).
#
# The three are optimised together at link time (LTO): a function called once is inlined
# where it is called, across the engine and the front end, which takes 2 KB off the code.
set(tarsenia_code_size_options
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections;-fno-asynchronous-unwind-tables>"
    "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti>")
set(tarsenia_unwind_script "${CMAKE_CURRENT_LIST_DIR}/discard-unwind-tables.ld")

function(tarsenia_compile_for_size)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${tarsenia_code_size_options})
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
  endforeach()
endfunction()

# The link drops the sections nothing reaches, and the unwind tables that the prebuilt
# libraries (Debian's zlib, mingw-w64's start-up code) bring (discard-unwind-tables.ld). The
# code made at link time keeps a section per function too, which the link map then names.
function(tarsenia_link_for_size target)
  target_link_options(${target} PRIVATE -ffunction-sections -Wl,--gc-sections "-Wl,-T,${tarsenia_unwind_script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${tarsenia_unwind_script}")
endfunction()
