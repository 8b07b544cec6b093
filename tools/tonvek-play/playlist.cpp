/*
 * Expands the files, folders and playlists named by the user into one flat list, and draws
 * shuffled orders. add_path sorts out what a path is, and add_playlist calls it again for each
 * line, with depth bounding the recursion. Each entry pairs a path with a message, empty when no
 * problem was found. Failures become entries in the list, so one bad name does not stop the
 * others.
 */
#include "playlist.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A playlist that names itself, or one another that names it back, stops here.
constexpr int NESTING_MAX = 8;

std::string lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Declared ahead because add_path and add_playlist call each other.
void add_path(const std::string& path, bool as_playlist, int depth, std::vector<PlaylistEntry>* out);

void add_playlist(const std::string& path, int depth, std::vector<PlaylistEntry>* out) {
  // A playlist named by the user has depth 0, so depths 0 to 7 are read and 8 is refused.
  if (depth >= NESTING_MAX) {
    out->push_back({path, "playlists nested more than " + std::to_string(NESTING_MAX) + " deep"});
    return;
  }
  std::error_code error;
  // Tested first because opening a directory as a stream can succeed on Linux.
  if (fs::is_directory(path, error)) {
    out->push_back({path, "is a directory, not a playlist"});
    return;
  }
  // The stream need not set errno; clearing it avoids reporting a stale error, and EIO fills in.
  errno = 0;
  std::ifstream in(path);
  if (!in) {
    out->push_back({path, std::string("the playlist cannot be read (") + std::strerror(errno ? errno : EIO) + ")"});
    return;
  }
  const fs::path folder = fs::path(path).parent_path();
  const size_t before = out->size();
  std::string line;
  while (std::getline(in, line)) {
    // Lines end in CR LF when the playlist was written on DOS or Windows.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    size_t first = 0;
    while (first < line.size() && std::isspace(static_cast<unsigned char>(line[first]))) ++first;
    line.erase(0, first);
    // Also skips #EXTM3U and #EXTINF lines.
    if (line.empty() || line[0] == '#') continue;
    const fs::path entry(line);
    // In /music/list.m3u, "a/b.mod" becomes /music/a/b.mod. A playlist named without a folder
    // leaves its lines unchanged.
    const std::string resolved = entry.is_absolute() || folder.empty() ? line : (folder / entry).string();
    add_path(resolved, false, depth + 1, out);
  }
  // Entries read before the failure stay in the list.
  if (in.bad()) {
    out->push_back({path, "the playlist cannot be read to its end"});
  } else if (out->size() == before) {
    out->push_back({path, "the playlist names no files"});
  }
}

void add_folder(const std::string& path, std::vector<PlaylistEntry>* out) {
  std::vector<std::string> files;
  std::error_code error;
  // Links to folders are not followed by default, so they cannot cause a loop.
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
  if (error) {
    out->push_back({path, "the folder cannot be read (" + error.message() + ")"});
    return;
  }
  // increment reports through error, where ++ would throw.
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      // Keeps the walk out of hidden folders.
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    // A playlist in a folder names songs the folder holds already.
    if (it->is_regular_file(error) && !is_playlist_name(name)) files.push_back(it->path().string());
  }
  // Files found before the failure are dropped.
  if (error) {
    out->push_back({path, "the folder cannot be read (" + error.message() + ")"});
    return;
  }
  if (files.empty()) {
    out->push_back({path, "the folder holds no files to play"});
    return;
  }
  // Directory order is unspecified. Whole paths compare character by character, so "song10"
  // precedes "song2".
  std::sort(files.begin(), files.end());
  for (std::string& file : files) out->push_back({std::move(file), ""});
}

void add_path(const std::string& path, bool as_playlist, int depth, std::vector<PlaylistEntry>* out) {
  std::error_code error;
  // Comes before the folder test, so a folder named x.m3u is reported, not walked.
  if (as_playlist || is_playlist_name(path)) {
    add_playlist(path, depth, out);
  } else if (fs::is_directory(path, error)) {
    add_folder(path, out);
  } else {
    // Whether the file exists is not checked here.
    out->push_back({path, ""});
  }
}

}  // namespace

// Judges the last path component alone, ignoring case, without touching the disk.
bool is_playlist_name(const std::string& path) {
  const std::string name = lower(fs::path(path).filename().string());
  return name.ends_with(".m3u") || name.ends_with(".m3u8");
}

std::vector<PlaylistEntry> expand_playlist(const std::vector<std::string>& named, const std::vector<bool>& as_playlist) {
  std::vector<PlaylistEntry> out;
  for (size_t i = 0; i < named.size(); ++i) add_path(named[i], i < as_playlist.size() && as_playlist[i], 0, &out);
  return out;
}

// Returns the indices 0 to count - 1 shuffled; the same generator state gives the same order.
std::vector<size_t> shuffled_order(size_t count, std::mt19937_64& generator) {
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  // Fisher-Yates with an unbiased draw: values past the last whole multiple of the range are drawn again.
  for (size_t i = count; i > 1; --i) {
    const uint64_t range = i;
    // For range 10 the remainder is 5, so the top six values are redrawn.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
    uint64_t value = generator();
    while (value >= limit) value = generator();
    // Slot i - 1 is now final; it may swap with itself.
    std::swap(order[i - 1], order[static_cast<size_t>(value % range)]);
  }
  return order;
}
