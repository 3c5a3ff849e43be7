// What a command of doorward-data has changed in a tree, so that a command
// that fails part-way can put every file back exactly as it was: the length
// of each file before, the bytes each write went over, and the files it
// created. Undone in reverse order, through the machine's file seam.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TreeUndo {
  public:
    // Before `length` bytes are written at `offset` of the host file `path`
    // (`shown` names it in messages). False, with nothing noted, when what the
    // file holds there cannot be read: such a write could not be undone.
    [[nodiscard]] bool before_write(const std::string& path, const std::string& shown,
                                    int64_t offset, size_t length);
    // After this command created the file or folder `path`.
    void created(const std::string& path, const std::string& shown);
    // Puts everything back; false, each problem said on standard error, when
    // something could not be. Nothing is left to undo afterwards.
    bool undo();
    [[nodiscard]] bool empty() const { return steps_.empty(); }
    void forget() { steps_.clear(); }

  private:
    struct Step {
        std::string path;
        std::string shown;
        bool created = false;
        int64_t old_length = 0;
        int64_t offset = 0;
        std::string old_bytes;  // what the write goes over, up to the old end of the file
    };
    static bool undo_step(const Step& step);
    std::vector<Step> steps_;
};
