# The Python interpreter of the win32 build's generators and tests (Python3_EXECUTABLE).
#
# Debian's own /usr/bin/python3 comes first: the image check imports pefile from Debian's
# python3-pefile, which an interpreter of pyenv or a virtual environment earlier on PATH
# does not see. The check below names the missing package instead of letting a test fail.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter of the generators and tests")
endif()
# 3.11: tomllib and the dataclass features the tests use.
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)

execute_process(COMMAND "${Python3_EXECUTABLE}" -c "import pefile"
                RESULT_VARIABLE tarsenia_pefile_missing OUTPUT_QUIET ERROR_QUIET)
if(tarsenia_pefile_missing)
  message(FATAL_ERROR
    "${Python3_EXECUTABLE} cannot import pefile, which the check of the updater's image "
    "needs: install Debian's python3-pefile (scripts/setup does), or configure with "
    "-DPython3_EXECUTABLE=PATH naming an interpreter that has it.")
endif()
