// tonvek-play's list of songs: playlist files and folders opened into the files they name, and the
// order a pass over them takes (as named, or shuffled).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// A file named on the command line, or where an entry of a playlist or a folder led.
struct PlaylistEntry {
  std::string path;
  std::string problem;  // why it cannot be played (an unreadable playlist or folder); empty if none
};

// True for a name that tonvek-play reads as an M3U playlist: it ends in .m3u or .m3u8 (any case).
bool is_playlist_name(const std::string& path);

// The files to play, in order: a playlist file gives its entries (one path a line; blank lines and
// lines starting with '#' skipped; relative paths taken from the playlist's folder), a folder the
// regular files in it and its sub-folders sorted by path (hidden names and playlists skipped),
// anything else itself. as_playlist: the names read as playlists whatever they are called (--playlist).
std::vector<PlaylistEntry> expand_playlist(const std::vector<std::string>& named, const std::vector<bool>& as_playlist);

// The indexes 0..count-1 in the order the generator draws: the same seed gives the same order on
// every machine (the standard library's distributions differ between implementations, so the draw
// is done here).
std::vector<size_t> shuffled_order(size_t count, std::mt19937_64& generator);
