// Files the model library reads: regular files only, opened so that nothing can stall
// the open, read with a bound known before the first byte; buffer files confined to the
// model's own folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kivFileCheck.h"

namespace rxmodel {

// Reads a whole regular file of at most maxBytes. Anything else (a FIFO, a device, a
// folder) is refused without being read: "'path' is a FIFO, not a regular file".
// *info, when given, receives what the open file was.
bool ReadRegularFile(const std::string& path, size_t maxBytes, std::vector<unsigned char>* out,
                     std::string* error, kivFileStamp* info = nullptr);

// A file a model was read from, as it was read: a later load may take the model only
// while the file is still this one.
struct FileRead {
  std::string path;  // as the load named it
  kivFileStamp info;  // of the open file read
  size_t contentHash;
};

// A hash of a file's bytes.
size_t ContentHash(const std::vector<unsigned char>& bytes);

// Where one load may read buffer files from, and how much more it may read.
struct Confinement {
  std::string folder;  // canonical path of the model's folder; empty: no file may be read
  size_t budget;       // bytes that buffer files may still add to this load
  std::string error;   // why the last buffer file was refused, in our words
  std::vector<FileRead> read;  // the buffer files read
};

// Reads the buffer file at `path`, the model's folder joined with the buffer's URI, when
// it lies inside the folder and within the budget, which it then charges, and records it
// in c->read. A refusal names the URI and is kept in c->error as well.
bool ReadConfinedFile(const std::string& path, Confinement* c, std::vector<unsigned char>* out,
                      std::string* error);

}  // namespace rxmodel
