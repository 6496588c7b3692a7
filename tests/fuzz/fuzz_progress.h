// The progress line of a long fuzzing run on a terminal (the fuzz-long
// target): inputs tried of libFuzzer's -runs=N. Nothing without -runs or off
// a terminal (the CTest passes).
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "progress.h"

namespace kiosk_fuzz {

class FuzzProgress {
public:
    // From LLVMFuzzerInitialize's arguments.
    void start(const char *name, int argc, char **argv)
    {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], "-runs=", 6) == 0) {
                long runs = std::strtol(argv[i] + 6, nullptr, 10);
                if (runs > 0) line_ = std::make_unique<sim::frontend::ProgressLine>(name, "inputs", double(runs), 0);
            }
    }
    // Each input.
    void tried()
    {
        if (line_) line_->update(double(++tried_));
    }
    // Before a report of one's own.
    void clear()
    {
        if (line_) line_->clear();
    }

private:
    std::unique_ptr<sim::frontend::ProgressLine> line_;
    long tried_ = 0;
};

}  // namespace kiosk_fuzz
