// The load-time check of the instructions of a bound program.
#pragma once

namespace tarn {

// Decodes the instructions of every procedure of the loaded program (after
// bind_program) and checks each operand against the tables it names: code
// places inside the procedure's own code on an instruction boundary, table
// indexes inside their tables, constant blocks of the right kind, sane
// counts. False when any is malformed; the loader then ends start-up with
// "bad icode file". An opcode that does not exist ends the decoding of the
// stretch it begins (running it reports the opcode).
bool verify_code();

}  // namespace tarn
