#pragma once
// The answer to a selection request, refusing until the caller names the property it filled.

#include <X11/Xlib.h>

inline XSelectionEvent selection_reply(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  return reply;
}
