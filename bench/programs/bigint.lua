-- Large integers: 3000 factorial and Fibonacci numbers, with base-10^7
-- digit arrays (the language has no built-in large integers).
local BASE = 10000000
local function mul_small(a, m)
  local carry = 0
  for i = 1, #a do
    local v = a[i] * m + carry
    a[i] = v % BASE
    carry = v // BASE
  end
  while carry > 0 do a[#a + 1] = carry % BASE; carry = carry // BASE end
end
local function add(a, b)
  local r, carry = {}, 0
  for i = 1, math.max(#a, #b) do
    local v = (a[i] or 0) + (b[i] or 0) + carry
    r[i] = v % BASE
    carry = v // BASE
  end
  if carry > 0 then r[#r + 1] = carry end
  return r
end
local function digits(a)
  return #tostring(a[#a]) + 7 * (#a - 1)
end
local f = {1}
for i = 2, 3000 do mul_small(f, i) end
print(digits(f))
local a, b = {0}, {1}
for _ = 1, 30000 do a, b = b, add(a, b) end
print(digits(b))
