// The module's static initialisers, as the compiler collected them.
#pragma once

// Runs every static initialiser of the module once, in the order a runtime would.
void RunStaticConstructors();
