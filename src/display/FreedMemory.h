#pragma once

namespace display {

// Hands the memory freed so far back to the system. The C library keeps freed small blocks in its
// heap for reuse, and after thousands of text pictures have gone that is hundreds of MB the process
// would go on holding; call it when such a burst is over, not per object (it walks the heap).
void returnFreedMemory();

} // namespace display
