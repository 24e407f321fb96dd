$series0 << EOD
3.7973684838020767	67.84	67.84	67.84
3888.5053274133265	54.912	54.912	54.912
EOD
$series1 << EOD
3.9312823941810042	114.432	114.432	114.432
4025.6331716413483	145.92	145.92	145.92
EOD
$series2 << EOD
4.069918768410745	7.024	7.024	7.024
4167.596818852603	7.152	7.152	7.152
EOD
$series3 << EOD
4.213444143819343	9.696	9.696	9.696
4314.566803271007	8.992	8.992	8.992
EOD
set terminal svg size 1000,730 font 'DejaVu Sans,14.67' noenhanced background rgb 'white'
set title 'pelkin-latency: round trips, p50 and p99 of the runs, median' . "\n" . 'pelkin-latency 0.3.0 (commit 35280f3); vm; AMD EPYC; 15 cores; Linux 7.3.0-fc-v793; 3 rounds of 50 ms runs; 2026-12-25'
set xlabel 'message size (bytes)'
set ylabel 'round trip (µs)'
set logscale x 2
set xrange [2.82842712474619:5792.618751480198]
set yrange [0:169.26719999999997]
set xtics ('4' 4, '8' 8, '16' 16, '32' 32, '64' 64, '128' 128, '256' 256, '512' 512, '1K' 1024, '2K' 2048, '4K' 4096)
unset mxtics
set grid linetype 1 linecolor rgb '#dddddd' linewidth 1
set bmargin at screen 0.2465753424657534
set key at screen 0.1, screen 0.13561643835616438 left top vertical maxcols 1 reverse Left width 2
set bars small
set style line 1 linecolor rgb '#1f77b4' linewidth 2 pointtype 7 pointsize 0.6
set style line 2 linecolor rgb '#d62728' linewidth 2 pointtype 7 pointsize 0.6
set style line 3 linecolor rgb '#2ca02c' linewidth 2 pointtype 7 pointsize 0.6
set style line 4 linecolor rgb '#ff7f0e' linewidth 2 pointtype 7 pointsize 0.6
set style line 5 linecolor rgb '#9467bd' linewidth 2 pointtype 7 pointsize 0.6
set style line 6 linecolor rgb '#8c564b' linewidth 2 pointtype 7 pointsize 0.6
set style line 7 linecolor rgb '#e377c2' linewidth 2 pointtype 7 pointsize 0.6
set style line 8 linecolor rgb '#17becf' linewidth 2 pointtype 7 pointsize 0.6
set style line 9 linecolor rgb '#bcbd22' linewidth 2 pointtype 7 pointsize 0.6
set style line 10 linecolor rgb '#7f7f7f' linewidth 2 pointtype 7 pointsize 0.6
plot $series0 using 1:2 with linespoints linestyle 1 title 'latency, 2:3, p50 (3 runs: too few for an interval)', \
     $series1 using 1:2 with linespoints linestyle 1 dashtype 2 title 'latency, 2:3, p99 (3 runs: too few for an interval)', \
     $series2 using 1:2 with linespoints linestyle 2 title 'latency, 2:2, p50 (3 runs: too few for an interval)', \
     $series3 using 1:2 with linespoints linestyle 2 dashtype 2 title 'latency, 2:2, p99 (3 runs: too few for an interval)'
