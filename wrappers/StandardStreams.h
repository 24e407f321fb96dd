#pragma once

// Makes sure that descriptors 0, 1 and 2 are open before anything else is.
// A program started with one of them closed would otherwise hand that
// number to the next file it opens, such as the named pipe, and its own
// messages or report would be written into that file. A missing stream is
// held by /dev/null opened read-only, so that writing to it still fails as
// writing to a closed stream does: a report that cannot be written stays a
// failure instead of vanishing.
// Writing past the file-size limit (ulimit -f) fails likewise, as on a full
// disk, instead of killing the program with SIGXFSZ; the disposition, like
// any ignored one, passes on to the programs it starts.
void hold_standard_streams();
