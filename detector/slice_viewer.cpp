// The window that pages through the label slices.
#include "detector/slice_viewer.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>

#include "detector/slice_render.h"
#include "detector/volume.h"

namespace {

const char* const kWindowName = "ct_seg_image";
constexpr int kKeyPollMs = 50;
constexpr int kNoKey = -1;

void reportNoViewer(const char* why) {
    std::printf("The slice viewer could not open (%s); the landmark above stands.\n", why);
    std::fflush(stdout);
}

bool windowOpen() {
    try {
        return cv::getWindowProperty(kWindowName, cv::WND_PROP_VISIBLE) >= 1.0;
    } catch (const cv::Exception&) {
        return false;
    }
}

// Waits for a key without time limit; kNoKey when the window was closed
// instead. Polls so that closing the window with the mouse ends the wait.
int waitForKey() {
    for (;;) {
        int key = cv::waitKey(kKeyPollMs);
        if (key != -1) return key;
        if (!windowOpen()) return kNoKey;
    }
}

}  // namespace

bool displayReachable() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

void Volume::showSlices() {
    if (dimX <= 0 || dimY <= 0 || dimZ <= 0) {
        reportNoViewer("the volume has no voxels");
        return;
    }
    if (!displayReachable()) {
        reportNoViewer("no display");
        return;
    }

    cv::Mat image;
    image.create(dimY, dimX, CV_8UC3);
    try {
        cv::namedWindow(kWindowName, cv::WINDOW_AUTOSIZE);
    } catch (const cv::Exception&) {
        reportNoViewer("the window cannot be created");
        return;
    }

    int32_t slice = 0;
    for (;;) {
        std::printf("\rpress w/s/q, z = %i ", slice);
        std::fflush(stdout);
        renderSlice(*this, slice, image.data);
        cv::imshow(kWindowName, image);
        const int key = waitForKey();
        if (key == kNoKey) break;  // closed with the mouse: leave as on q
        slice = sliceAfterKey(slice, key, dimZ);
        if ((key & 0xFF) == 'q') break;
    }

    try {
        cv::destroyWindow(kWindowName);
    } catch (const cv::Exception&) {
        // Already gone when closed with the mouse.
    }
    image.release();
}
