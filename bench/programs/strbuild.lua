-- Builds long strings one piece at a time, then maps and reverses them.
local total, reversed = 0, 0
for _ = 1, 60 do
  local parts = {}
  for i = 1, 40000 do parts[#parts + 1] = tostring(i % 10) end
  local s = table.concat(parts)
  local t = s:gsub("%d", function(d) return string.char(97 + tonumber(d)) end):reverse()
  total = total + #s
  reversed = reversed + #t
end
print(total .. " " .. reversed)
