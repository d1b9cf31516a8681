#!/usr/bin/env python3
"""Writes a Tarn program of about LINES lines (default 1000) to standard
output, for timing the translator: many procedures, each with loops,
generators, scanning, records and string building."""
import sys

lines_wanted = int(sys.argv[1]) if len(sys.argv) > 1 else 1000

out = ["# Generated for timing tarnc; not meant to be read.",
       "record item(key, value, link_to)",
       "global total, names"]

def proc(k):
    return f"""procedure work{k}(n, rest[])
  local i, s, r, L
  static calls
  initial calls := 0
  calls +:= 1
  s := ""
  every i := 1 to n by {k % 3 + 1} do {{
    if i % {k % 5 + 2} = 0 then next
    s ||:= i || ","
    if *s > {40 + k} then break
  }}
  r := item("k{k}", n * {k} + 1, &null)
  L := [r, n, s, "text {k}\\t\\x41"]
  s ? while tab(upto(',')) do {{
    move(1)
    total +:= 1
  }}
  case n % 4 of {{
    0: r.value +:= 1
    1 | 2: r.value -:= 1
    default: r.value := -r.value
  }}
  every total +:= (1 to 3) | (7 to 8) \\ 2
  until n <= 0 do n -:= {k % 7 + 1}
  return L[2] + r.value + *rest + (calls > 0, 16r{k:x})
end
"""

k = 0
body = []
while len(out) + sum(p.count("\n") + 1 for p in body) + 4 < lines_wanted:
    body.append(proc(k))
    k += 1
for p in body:
    out.append(p.rstrip("\n"))
out.append("procedure main()")
out.append("  total := 0")
for i in range(k):
    out.append(f"  total +:= work{i}({i}, 1, 2)")
out.append("  write(total)")
out.append("end")
print("\n".join(out))
