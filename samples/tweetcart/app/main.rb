TICK{bg! 0;300.times{|i|a=i*137.5+tc;r=Math.sqrt(i)*4;s=1+(i+tc/2)%30/10;sld! 80+r*cos(a),45+r*sin(a)*0.8,s,s,pal[(i/12-tc/5)%32]}}
