-- Lists: a sieve of Eratosthenes over a list of 500,000 flags, then a
-- queue of 200,000 people counted off in threes (put at the back, get from
-- the front) until one is left.
local n = 500000
local flags = {}
for i = 1, n do flags[i] = 1 end
flags[1] = 0
local i = 2
while i * i <= n do
  if flags[i] == 1 then
    for j = i * i, n, i do flags[j] = 0 end
  end
  i = i + 1
end
local count, last = 0, 0
for k = 1, n do
  if flags[k] == 1 then count = count + 1; last = k end
end
print(count .. " primes up to " .. n .. ", the last " .. last)
-- The queue is a table with the indexes of its front and back.
local queue, front, back = {}, 1, 0
for k = 1, 200000 do back = back + 1; queue[back] = k end
local function get()
  local v = queue[front]
  queue[front] = nil
  front = front + 1
  return v
end
local function put(v) back = back + 1; queue[back] = v end
while back - front + 1 > 1 do
  for _ = 1, 2 do put(get()) end
  get()
end
print("the last one left: " .. get())
