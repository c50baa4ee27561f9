// A stand-in for the display service, for the text operations that ask it for the frame
// buffer being shown. Tests set what it reports and read what it was asked.
#pragma once

struct FakeDisplay {
    bool fill = true;      // false: the calls write nothing, as a failing call may
    int mode = 0;
    void* address = nullptr;
    int buffer_width = 0;
    int pixel_format = 0;
    int get_mode_calls = 0;
    int get_frame_buf_calls = 0;
    int sync_asked = -1;   // the fourth argument of the last sceDisplayGetFrameBuf
    int mode_word_seen = -1; // what *pmode held when sceDisplayGetMode was entered
    void* address_word_seen = reinterpret_cast<void*>(1);
    int width_word_seen = -1;
};

extern FakeDisplay fake_display;
