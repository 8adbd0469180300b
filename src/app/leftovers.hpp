#pragma once
// The leftovers of killed runs of this program, removed at start-up before anything new is made.

namespace tervol::app {

// Deletes the ".part" files that nobody holds in the download folder and, with `uploads`, the
// upload folders that nobody holds in the temporary folder, printing one line for each place
// where something went. Blocks; never fails.
void remove_leftovers(bool uploads);

}  // namespace tervol::app
