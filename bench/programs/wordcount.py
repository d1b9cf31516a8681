# Counts the words of a generated text of 200,000 lines of 10 words in a
# dictionary, then sorts them by count and prints the twenty most frequent.
# The words are made of three syllables; a small generator of pseudo-random
# numbers picks them, the small ones more often than the large ones.
syllables = ["ka", "lo", "mi", "tar", "en", "su", "ri", "po", "de", "an"]
counts = {}
x = 1
for _ in range(200000):
    parts = []
    for _ in range(10):
        y = (x * 75 + 74) % 65537
        x = (y * 75 + 74) % 65537
        k = (x % 1000) * (y % 1000) // 1000
        parts.append(syllables[k % 10] + syllables[k // 10 % 10] + syllables[k // 100] + " ")
    for word in "".join(parts).split():
        counts[word] = counts.get(word, 0) + 1
entries = sorted(counts.items(), key=lambda e: (e[1], e[0]))
print(len(entries), "different words")
for word, count in reversed(entries[-20:]):
    print(f"{count:6d} {word}")
