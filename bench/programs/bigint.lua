-- Large integers: 3000 factorial and the 30,000th Fibonacci number printed
-- whole, then the 28 products of pairs of seven 10,000-digit numbers printed
-- whole. Printing is most of the time: each product has 20,000 digits.
-- The language has no large integers: numbers are arrays of base-10^7
-- digits, least significant first.
local BASE, WIDTH = 10000000, 7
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
local function mul(a, b)
  local r = {}
  for k = 1, #a + #b do r[k] = 0 end
  for i = 1, #a do
    local ai, carry = a[i], 0
    if ai ~= 0 then
      local k = i
      for j = 1, #b do
        local v = r[k] + ai * b[j] + carry
        r[k] = v % BASE
        carry = v // BASE
        k = k + 1
      end
      while carry > 0 do
        local v = r[k] + carry
        r[k] = v % BASE
        carry = v // BASE
        k = k + 1
      end
    end
  end
  while #r > 1 and r[#r] == 0 do r[#r] = nil end
  return r
end
local function parse(s)
  local a = {}
  for e = #s, 1, -WIDTH do
    a[#a + 1] = tonumber(s:sub(math.max(1, e - WIDTH + 1), e))
  end
  return a
end
local function image(a)
  local parts = {tostring(a[#a])}
  for i = #a - 1, 1, -1 do parts[#parts + 1] = string.format("%07d", a[i]) end
  return table.concat(parts)
end
local f = {1}
for i = 2, 3000 do mul_small(f, i) end
print(image(f))
local a, b = {0}, {1}
for _ = 1, 30000 do a, b = b, add(a, b) end
print(image(b))
local n = {}
local tens = {"1234567890", "9876543210", "3141592653", "2718281828", "1414213562",
  "1732050807", "2236067977"}
for _, s in ipairs(tens) do
  n[#n + 1] = parse(string.rep(s, 1000))
end
for i = 1, #n do
  for j = i, #n do print(image(mul(n[i], n[j]))) end
end
