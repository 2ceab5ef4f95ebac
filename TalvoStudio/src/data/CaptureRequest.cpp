/*
 * Sorts a capture request into one kind; the first test that holds wins, so raw beats live.
 */
#include <TalvoStudio/CaptureRequest.h>

namespace Talvo {

CaptureKind captureKind(const FrameSpec& spec)
{
    if (spec.raw)
        return CaptureKind::Raw;
    if (spec.live)
        return CaptureKind::Live;
    if (spec.irisHDRValues.size() > 1)
        return CaptureKind::HDR;
    return CaptureKind::Single;
}

} // namespace Talvo
