# Writes the C++ source that holds the SHA-256 digest of the qv the desktop
# program carries, as the build made it:
#   cmake -DQV=<qv program> -DOUT=<source> -P app_qv_digest.cmake
# The source is rewritten only when the digest changed.
cmake_minimum_required(VERSION 3.25)
file(SHA256 "${QV}" digest)
set(text "// Made by the build (cmake/app_qv_digest.cmake): the digest of the qv it built.\n")
string(APPEND text "namespace desktop::app {\nextern const char kAppQvDigest[] = \"${digest}\";\n}\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
