-- Nested loops with small-integer work in the inner one.
local count, sum = 0, 0
for i = 1, 5000 do
  for j = 1, 3000 do
    if (i * j) % 7 == 1 then count = count + 1
    else sum = (sum + i + j) % 100003 end
  end
end
print(count .. " " .. sum)
