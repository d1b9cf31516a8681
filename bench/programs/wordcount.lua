-- Counts the words of a generated text of 200,000 lines of 10 words in a
-- table, then sorts them by count and prints the twenty most frequent. The
-- words are made of three syllables; a small generator of pseudo-random
-- numbers picks them, the small ones more often than the large ones.
local syllables = {"ka", "lo", "mi", "tar", "en", "su", "ri", "po", "de", "an"}
local counts = {}
local x = 1
for _ = 1, 200000 do
  local parts = {}
  for _ = 1, 10 do
    local y = (x * 75 + 74) % 65537
    x = (y * 75 + 74) % 65537
    local k = (x % 1000) * (y % 1000) // 1000
    parts[#parts + 1] = syllables[k % 10 + 1] .. syllables[k // 10 % 10 + 1] ..
      syllables[k // 100 + 1] .. " "
  end
  for word in table.concat(parts):gmatch("%a+") do
    counts[word] = (counts[word] or 0) + 1
  end
end
local entries = {}
for word, count in pairs(counts) do entries[#entries + 1] = {word, count} end
table.sort(entries, function(a, b)
  if a[2] ~= b[2] then return a[2] < b[2] end
  return a[1] < b[1]
end)
print(#entries .. " different words")
for i = #entries, #entries - 19, -1 do
  print(string.format("%6d %s", entries[i][2], entries[i][1]))
end
