-- Generators: a coroutine that yields each number of a Collatz sequence,
-- consumed by a for loop for the starting numbers 1 to 30,000; then
-- coroutines resumed one step at a time: one that produces 1,000,000
-- squares, and one short-lived coroutine over the sequence of every fifth
-- starting number.

-- The numbers of the Collatz sequence from n down to 1.
local function collatz(n)
  return coroutine.wrap(function()
    coroutine.yield(n)
    while n > 1 do
      if n % 2 == 0 then n = n // 2 else n = 3 * n + 1 end
      coroutine.yield(n)
    end
  end)
end

local steps, highest = 0, 0
for n = 1, 30000 do
  for v in collatz(n) do
    steps = steps + 1
    if v > highest then highest = v end
  end
end
print(steps .. " steps, the highest " .. highest)
local squares = coroutine.wrap(function()
  for i = 1, 1000000 do coroutine.yield((i % 1000) * (i % 1000)) end
end)
local total = 0
for _ = 1, 1000000 do total = (total + squares()) % 1000003 end
print("squares: " .. total)
local longest, start = 0, 0
for n = 1, 30000, 5 do
  local c = collatz(n)
  local length = 0
  while c() do length = length + 1 end
  if length > longest then longest = length; start = n end
end
print("longest from " .. start .. ": " .. longest)
