# Writes OUTPUT in the format of sha256sum, one line per file of FILES
# (semicolon-separated names inside DIR), so that `sha256sum -c` checks them.
# Usage: cmake -DDIR=... -DFILES=a;b -DOUTPUT=... -P Sha256Sums.cmake
set(lines "")
foreach(name IN LISTS FILES)
  file(SHA256 ${DIR}/${name} hash)
  string(APPEND lines "${hash}  ${name}\n")
endforeach()
file(WRITE ${OUTPUT} "${lines}")
