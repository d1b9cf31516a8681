-- Counts the words of a text.
local text = string.rep("the quick brown fox jumps over the lazy dog ", 1000)
local count = 0
for _ = 1, 500 do
  for _ in text:gmatch("%a+") do count = count + 1 end
end
print(count)
