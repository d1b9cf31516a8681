# Large integers: 3000 factorial and the 30,000th Fibonacci number printed
# whole, then the 28 products of pairs of seven 10,000-digit numbers printed
# whole. Printing is most of the time: each product has 20,000 digits.
import sys

sys.set_int_max_str_digits(0)
f = 1
for i in range(2, 3001):
    f *= i
print(f)
a, b = 0, 1
for _ in range(30000):
    a, b = b, a + b
print(b)
tens = ("1234567890", "9876543210", "3141592653", "2718281828", "1414213562",
        "1732050807", "2236067977")
n = [int(s * 1000) for s in tens]
for i in range(len(n)):
    for j in range(i, len(n)):
        print(n[i] * n[j])
