#pragma once

#include "Handles.h"

#include <TalvoAPI/Camera.h>

namespace Talvo::NET {

// Managed entry points: the first receives a new frame handle, which the managed side owns
// from then on; the second frees the managed root of the delegate.
using FrameThunk = void (*)(void* delegateRoot, void* frameHandle);
using ReleaseThunk = void (*)(void* delegateRoot);

// The camera's frame callback for a managed delegate. The function object keeps the delegate's
// root while a copy of it lives and frees it with the last copy. Without a thunk (a null
// delegate) it is a callback that ignores the frames.
TALVO_NET_API FrameCallback makeFrameCallback(FrameThunk call, ReleaseThunk release, void* delegateRoot);

} // namespace Talvo::NET
