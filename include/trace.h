// Tracing of procedure calls, returns, suspensions, failures, resumptions
// and co-expression transfers while &trace is non-zero.
#pragma once
#include "descriptor.h"
#include "keywords.h"

namespace tarn {

// Whether &trace asks for events: the loop tests it before calling out.
inline bool tracing() { return desc_at(kw_trace).val != 0; }

// True, after decrementing &trace, when this event is to be traced.
inline bool trace_event() {
  Descriptor& t = desc_at(kw_trace);
  if (t.val == 0) return false;
  t.val -= 1;  // unsigned: the most negative value wraps instead of overflowing
  return true;
}

void trace_call(addr_t proc, int nargs, addr_t args);
void trace_return(addr_t proc);
void trace_failure();
void trace_suspension(const Descriptor& result);
void trace_resumption(addr_t resumed_proc_frame);

// A co-expression transfer from the running co-expression `from` to `to`,
// traced before the switch: an activation transmitting value, a result
// returned with value, or a failure (value unused). Decrements &trace itself.
enum TransferKind { TRANSFER_ACTIVATE, TRANSFER_RETURN, TRANSFER_FAIL };
void trace_transfer(TransferKind kind, const Descriptor& value, addr_t from, addr_t to);

}  // namespace tarn
