# Large integers: 3000 factorial and Fibonacci numbers past 2 ^ 64.
import sys

sys.set_int_max_str_digits(0)
f = 1
for i in range(2, 3001):
    f *= i
print(len(str(f)))
a, b = 0, 1
for _ in range(30000):
    a, b = b, a + b
print(len(str(b)))
