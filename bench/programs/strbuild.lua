-- Builds a long string one piece at a time, then maps and reverses it.
local parts = {}
for i = 1, 200000 do parts[#parts + 1] = tostring(i % 10) end
local s = table.concat(parts)
local t = s:gsub("%d", function(d) return string.char(97 + tonumber(d)) end):reverse()
print(#s .. " " .. #t)
