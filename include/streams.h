// Files and streams: the stream table (file blocks hold an index into it, 0
// when closed, so nothing native is stored in the arena), the status bits of
// a file block, the standard files, the line and block readers and the
// host description.
#pragma once
#include <cstdint>
#include <cstdio>

#include "arena.h"
#include "descriptor.h"

namespace tarn {

constexpr uint32_t STREAM_INPUT = 1;
constexpr uint32_t STREAM_OUTPUT = 2;
constexpr uint32_t STREAM_ERROUT = 3;

// File status bits; a status of 0 means the file is closed.
constexpr uint32_t FILE_IN = 1;             // open for reading
constexpr uint32_t FILE_OUT = 2;            // open for writing
constexpr uint32_t FILE_FRESH = 4;          // opened with "c"
constexpr uint32_t FILE_ATEND = 8;          // opened with "a"
constexpr uint32_t FILE_WAS_READ = 0x40;    // the last operation was a read
constexpr uint32_t FILE_WAS_WRITTEN = 0x80; // the last operation was a write

// The stream at a table index, or null (index 0, a closed or unknown slot).
std::FILE* stream_at(uint32_t index);
// Puts a stream in a free slot (never 0) and returns its index. A pipe
// (a stream to or from a command) is closed by waiting for the command.
uint32_t add_stream(std::FILE* f, bool pipe = false);
// Empties a slot; the stream itself is left to the caller.
void remove_stream(uint32_t index);
// Closes the stream in a slot (writing out its buffered output first, and
// for a pipe waiting for the command to end) and empties the slot. False
// when the platform reports an error while closing.
bool close_stream(uint32_t index);

// The stream behind &errout. Once &errout has been closed, output meant for
// it goes to a sink that discards it, so later reports cannot touch a
// closed stream.
std::FILE* errout_stream();
// Writes out the buffered output of every open stream.
void flush_all_streams();

// The standard file blocks in static data.
extern addr_t input_file;
extern addr_t output_file;
extern addr_t errout_file;
// Makes the standard files and the one-character table (once).
void init_standard_files();

// The stream of a file block, or null when the file is closed.
std::FILE* file_stream(addr_t file);
// True when the file is open with the status bit (FILE_IN or FILE_OUT) and
// its stream is in the table. A block whose slot is empty is treated as
// closed, whatever its status says.
bool file_open_for(addr_t file, uint32_t bit);
// Turn a stream that is open for both reading and writing around: the one
// returns the stream after repositioning it if the last operation was a
// write, and marks it as read; the other does the same the other way. The
// caller has checked FILE_IN or FILE_OUT.
std::FILE* start_reading(addr_t file);
std::FILE* start_writing(addr_t file);

// The options of open: the status bits the letters of s ask for (with
// FILE_IN added when neither reading nor writing is asked for) and whether
// the stream is translated. The letter "p" asks for a pipe: the name is a
// command, run by the platform's shell, whose output is read ("p" alone or
// with "r") or whose input is written ("p" with "w", "a" or "c"); it is
// accepted only when `pipe` is given. False when s holds a character that
// is not an option letter.
bool open_options(const Descriptor& s, uint32_t* status, bool* translated,
                  bool* pipe = nullptr);
// The mode of the platform's stream open for those options: two or three
// characters ("rt", "w+t", "rb", ...) and a NUL.
void open_mode(uint32_t status, bool translated, char mode[4]);

// Reads characters up to a line feed into buffer (the line feed is not
// stored). Returns the number stored; -1 at end of file with nothing read;
// -2 when capacity characters are stored and the line goes on (the next
// character is pushed back).
constexpr int32_t LINE_AT_END = -1;
constexpr int32_t LINE_CONTINUES = -2;
int32_t read_line(unsigned char* buffer, uint32_t capacity, std::FILE* f);
// The size of the pieces in which read gathers a line.
constexpr uint32_t LINE_PIECE = 512;
// Element generation on a file (!f): suspends each line of the file, read
// as read reads it but in pieces of GENERATE_PIECE characters, as a new
// string, and fails at the end of the file. Error 212 when the file is not
// open for reading. args is the generator's argument block (args[0] the
// result slot); file the file value.
constexpr uint32_t GENERATE_PIECE = 257;
int generate_lines(Descriptor* args, const Descriptor& file);
// Reads up to count bytes into the arena at address, in pieces of at most
// 32767; returns the number read.
uint32_t read_block(addr_t address, uint32_t count, std::FILE* f);

// The text of keyword 25.
const char* host_description();

}  // namespace tarn
