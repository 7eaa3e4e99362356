// A failing fclose for tests of what a run does when closing a file reports an error,
// as on a share whose quota shows only when the file is closed. A test program that
// uses fclose_fails_after gets this fclose in place of the C library's.
#pragma once

// Calls of fclose to go before one fails (after closing, with EIO); 0: none fails.
extern int fclose_fails_after;
