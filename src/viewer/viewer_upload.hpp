#pragma once
// POST "/upload": the browser's file goes to a fresh private temporary folder and is handed to
// the file sender, which deletes it (and the folder) once the transfer has ended.

#include <memory>

#include "core/asio.hpp"
#include "core/error.hpp"
#include "viewer/local_viewer.hpp"
#include "viewer/viewer_io.hpp"
#include "viewer/viewer_request.hpp"

namespace tervol::viewer {

// Answers one upload request whose head has been read: 202, 400, 409, 413 or 500. Fails only
// when the answer cannot be written.
[[nodiscard]] awaitable<core::Status> handle_upload(ViewerSocket& socket, const ViewerRequest& request,
                                                    std::shared_ptr<UploadTarget> target);

// Deletes every upload folder this process still has. For the end of a session: a transfer cut
// off by it (Ctrl+C while sending) leaves its request wherever the session's objects were left,
// and the copy would otherwise stay in the temporary folder until some later start. Blocks.
void remove_own_uploads();

}  // namespace tervol::viewer
