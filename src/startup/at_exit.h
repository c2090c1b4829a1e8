// The module's at-exit list: what the start-up runs when the module is detached.
#pragma once

// Empties the list for a new load.
void PrepareAtExitList();

// Runs every registered function, newest first, and leaves the list empty, so a second run in
// the same load runs nothing.
void RunAtExitList();
