// Keeps the password out of reach of anything outside the process while it runs.
#pragma once

namespace pc {

// No core dump can be written, and the user's other processes can neither trace this one nor
// read its memory through /proc.
void GuardSecrets();

}  // namespace pc
