// The data layer as a whole: its start-up, which opens the BBS files for the
// run, and its reset.
#pragma once

// Data-layer start-up: detects SHARE, loads the system record, counts the
// conferences and file areas, and opens the user files and both indexes for
// the rest of the run. Ends the run on a fatal data-file error.
void open_bbs_files();

// Puts the data layer back to its start: closes every file, forgets SHARE,
// the files it opened, the counts and both directories, and routes errors
// and the posting hooks back to their defaults (data_error, none).
void data_reset();
