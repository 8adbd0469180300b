#pragma once
// The viewer's uploads go to the connect command's file transfer: its send slot, its size limit
// and its name rule.

#include <memory>

#include "remote/files/file_transfers.hpp"
#include "viewer/local_viewer.hpp"

namespace tervol::viewer {

[[nodiscard]] std::shared_ptr<UploadTarget> file_upload_target(remote::FileTransfers files);

}  // namespace tervol::viewer
