-- Recursive calls: the 34th Fibonacci number computed the slow way, about
-- 18 million calls.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
print(fib(34))
